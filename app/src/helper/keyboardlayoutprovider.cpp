/*
 * Builds the rows of an on-screen keyboard from the phone's own layout files, and keeps the chosen
 * layout, the repeat interval and the feedback switch in the application's settings. A layout file
 * is read line by line into maps of key texts, and its first three rows are set between a fixed
 * top and bottom row. The setters store a value first and take it over only if that worked. The
 * constructor reads the settings, loads the stored layout and then lists those on offer.
 */
#include "keyboardlayoutprovider.h"

#include "platform/platformfiles.h"

#include <KLocalizedString>
#include <QDir>
#include <QFeedbackEffect>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSettings>

#include <optional>

namespace {

Q_LOGGING_CATEGORY(lcKeyboardLayout, "Moorline.KeyboardLayoutProvider")

constexpr char LayoutsFolder[] = "/usr/share/maliit/plugins/com/jolla/layouts/";
constexpr char LayoutSuffix[] = ".qml";

constexpr char LayoutKey[] = "RemoteKeyboard/layout";
constexpr char RepeatIntervalKey[] = "RemoteKeyboard/repeatInterval";
constexpr char FeedbackKey[] = "RemoteKeyboard/keyboardFeedback";

constexpr char Caption[] = "caption";
constexpr char CaptionShifted[] = "captionShifted";
constexpr char SymView[] = "symView";
constexpr char SymView2[] = "symView2";

QVariantMap key(const QString &caption)
{
    return {{Caption, caption}};
}

QVariantMap key(const QString &caption, const QString &symbol)
{
    return {{Caption, caption}, {SymView, symbol}};
}

QVariantList topRow()
{
    constexpr int FunctionKeys = 6;

    QVariantList row{key("esc")};
    // Six keys carry twelve functions: the second reads F2, and F8 (2 + 6) when shifted.
    for (int number = 1; number <= FunctionKeys; ++number) {
        row.append(QVariantMap{{Caption, QString("F%1").arg(number)},
                               {CaptionShifted, QString("F%1").arg(number + FunctionKeys)}});
    }
    return row;
}

QVariantList bottomRow()
{
    // The second text is the key's face in the symbol view, where "." becomes "left".
    return {key("?123", "ABC"), key("ctrl"),          key(","), key(" "), key(".", "left"),
            key("alt", "down"), key("enter", "right")};
}

QVariantMap characterKey(const QString &definition)
{
    // A caption is exactly one character, a symbol may be longer, and neither may hold a space.
    // The colon keeps caption from matching captionShifted, and symView from matching symView2.
    static const QMap<QString, QRegularExpression> patterns{
        {Caption, QRegularExpression(R"re(caption: "(\S)")re")},
        {CaptionShifted, QRegularExpression(R"re(captionShifted: "(\S)")re")},
        {SymView, QRegularExpression(R"re(symView: "(\S+)")re")},
        {SymView2, QRegularExpression(R"re(symView2: "(\S+)")re")},
    };

    // The caption is there even if none is found; the other entries are left out when their
    // pattern fails.
    QVariantMap entries = key("");
    for (auto pattern = patterns.cbegin(); pattern != patterns.cend(); ++pattern) {
        if (const QRegularExpressionMatch match = pattern->match(definition); match.hasMatch())
            entries.insert(pattern.key(), match.captured(1));
    }
    return entries;
}

QVariantList keysDefinedBy(const QByteArray &definition)
{
    if (definition.contains("ShiftKey"))
        return {key("shift")};
    // The extra key puts the up arrow of the symbol view above the other three.
    if (definition.contains("BackspaceKey"))
        return {key("", "up"), key("backspace")};
    return {characterKey(QString::fromUtf8(definition))};
}

/// Continues a key's first line up to its closing brace, and undoes the escapes in its texts.
QByteArray readKeyDefinition(QByteArray definition, QIODevice &file)
{
    // Ends at the first line with a closing brace or at the end of the file, where readLine()
    // returns nothing. A blank line still holds its newline and does not end the loop.
    for (QByteArray line = definition; !line.isEmpty() && !line.contains('}');) {
        line = file.readLine();
        definition += line;
    }
    // Quotes come before backslashes. The text "\\" becomes "\" in the first of these steps and
    // stays so; the other order would go on to "" and lose the caption.
    return definition.replace('\n', ' ').replace(R"(\")", R"(")").replace(R"(\\)", R"(\)");
}

/// A layout is QML that only the phone's keyboard can run, so it is read by the look of its lines.
QVector<QVariantList> readRows(QIODevice &file)
{
    QVector<QVariantList> rows;
    QVariantList row;
    for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
        // A key spread over several lines has its closing brace consumed by readKeyDefinition(),
        // so an indented brace met here is taken for the end of a row. The test for a new row must
        // stay ahead of the one for keys, since "KeyboardRow" contains "Key" as well.
        if (line.contains("  }"))
            rows.append(row);
        else if (line.contains("KeyboardRow {"))
            row.clear();
        else if (line.contains("Key"))
            row += keysDefinedBy(readKeyDefinition(line, file));
    }
    return rows;
}

/// By the names of the layout files.
QHash<QString, QString> readDisplayNames(const QString &path)
{
    QSettings file(path, QSettings::IniFormat);
    // Without the codec, names with letters beyond ASCII would come out garbled.
    file.setIniCodec("UTF-8");

    QHash<QString, QString> names;
    for (const QString &group : file.childGroups()) {
        // QSettings takes a name with a comma for a list.
        names.insert(group, file.value(group + "/name").toStringList().join(", "));
    }
    return names;
}

/// The three middle rows of the layout, unless it is not there.
std::optional<QVector<QVariantList>> readLayout(const QString &name)
{
    QFile file(Platform::filePath(LayoutsFolder) + name + LayoutSuffix);
    // Only a file that cannot be opened gives nullopt. One without any rows gives an empty vector,
    // which takeLayout() accepts.
    if (!file.open(QIODevice::ReadOnly)) {
        qCDebug(lcKeyboardLayout) << "Unknown layout: " << name;
        return std::nullopt;
    }
    return readRows(file);
}

/// Variants, and layouts that are more than rows of plain keys, are not offered.
bool isSelectable(const QString &fileName)
{
    // The pattern is not anchored: one of these parts anywhere in the name rules it out, as the
    // underscore does in "en_x.qml".
    static const QRegularExpression unsupported("_|hi|kn|mr|te|emoji");
    return fileName.endsWith(LayoutSuffix) && !fileName.contains(unsupported);
}

} // namespace

KeyboardLayoutProvider::KeyboardLayoutProvider(QObject *parent)
    : QObject(parent)
    , m_rows{topRow()}
    , m_settings(applicationSettingsPath())
{
    // The members' initial values serve as defaults for missing keys. If the stored layout cannot
    // be read, the rows stay as topRow() set them and m_layout keeps the stored name.
    m_layout = m_settings->value(LayoutKey, m_layout).toString();
    m_repeatInterval = m_settings->value(RepeatIntervalKey, m_repeatInterval).toInt();
    m_feedback = m_settings->value(FeedbackKey, m_feedback).toBool();

    // What is stored is not stored again.
    loadLayout(m_layout);
    scanLayouts();
}

void KeyboardLayoutProvider::setLayout(const QString &name)
{
    // Read before anything is stored, so a name without a layout file changes neither settings nor
    // rows, and no signal is sent.
    const std::optional<QVector<QVariantList>> rows = readLayout(name);
    if (!rows)
        return;
    // A page that offers the layouts shows the one in use again when the choice is not stored.
    if (store(i18n("the keyboard layout"), LayoutKey, name))
        takeLayout(name, *rows);
    Q_EMIT layoutChanged();
}

void KeyboardLayoutProvider::loadLayout(const QString &name)
{
    if (const std::optional<QVector<QVariantList>> rows = readLayout(name))
        takeLayout(name, *rows);
}

void KeyboardLayoutProvider::takeLayout(const QString &name, const QVector<QVariantList> &rows)
{
    // Always five rows: value() gives an empty one where the file has fewer than three, and rows
    // after the third are dropped.
    m_rows = {topRow(), rows.value(0), rows.value(1), rows.value(2), bottomRow()};
    m_layout = name;
}

void KeyboardLayoutProvider::setRepeatInterval(int interval)
{
    if (store(i18n("the repeat interval of the keyboard"), RepeatIntervalKey, interval))
        m_repeatInterval = interval;
    Q_EMIT settingsChanged();
}

void KeyboardLayoutProvider::setFeedback(bool enabled)
{
    if (store(i18n("whether the keyboard gives feedback"), FeedbackKey, enabled))
        m_feedback = enabled;
    // setRepeatInterval() sends this signal too, so a listener cannot tell from it which setting
    // was meant.
    Q_EMIT settingsChanged();
}

bool KeyboardLayoutProvider::store(const QString &what, const QString &key, const QVariant &value)
{
    return bool(
        m_settings.change(what, [&](SettingsValues &settings) { settings.setValue(key, value); }));
}

void KeyboardLayoutProvider::pressFeedback()
{
    QFeedbackEffect::playThemeEffect(QFeedbackEffect::PressStrong);
}

void KeyboardLayoutProvider::releaseFeedback()
{
    QFeedbackEffect::playThemeEffect(QFeedbackEffect::ReleaseStrong);
}

void KeyboardLayoutProvider::scanLayouts()
{
    const QDir folder(Platform::filePath(LayoutsFolder));
    const QStringList fileNames = folder.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);

    QHash<QString, QString> displayNames;
    // The display names need a pass of their own, because a .conf file may sort after the layouts
    // that it names. If two files name the same layout, the later one wins.
    for (const QString &fileName : fileNames) {
        if (fileName.endsWith(".conf"))
            displayNames.insert(readDisplayNames(folder.filePath(fileName)));
    }

    for (const QString &fileName : fileNames) {
        if (isSelectable(fileName)) {
            // The short name ends at the first dot, so "en.qml" gives "en", the form to which
            // readLayout() adds the suffix again. The long name is empty if no .conf file has one.
            m_layouts.append(QVariantMap{{"short", fileName.section(u'.', 0, 0)},
                                         {"long", displayNames.value(fileName)}});
        }
    }
}
