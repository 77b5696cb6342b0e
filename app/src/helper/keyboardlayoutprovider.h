#pragma once

#include "core/settingsfile.h"

#include <QObject>
#include <QVariantList>
#include <QVector>

#include <array>

/// The keys and the settings of the remote keyboard page. The three middle rows come from a layout
/// of the phone's own keyboard. The UI object owns one, and QML can create more.
///
/// A key is a map with a "caption" and, where it has them, the texts "captionShifted", "symView"
/// and "symView2".
class KeyboardLayoutProvider : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString layout READ layout WRITE setLayout NOTIFY layoutChanged)
    Q_PROPERTY(QVariantList row1 READ row1 NOTIFY layoutChanged)
    Q_PROPERTY(QVariantList row2 READ row2 NOTIFY layoutChanged)
    Q_PROPERTY(QVariantList row3 READ row3 NOTIFY layoutChanged)
    Q_PROPERTY(QVariantList row4 READ row4 NOTIFY layoutChanged)
    Q_PROPERTY(QVariantList row5 READ row5 NOTIFY layoutChanged)
    Q_PROPERTY(
        int repeatInterval READ repeatInterval WRITE setRepeatInterval NOTIFY settingsChanged)
    Q_PROPERTY(bool feedback READ feedback WRITE setFeedback NOTIFY settingsChanged)

public:
    explicit KeyboardLayoutProvider(QObject *parent = nullptr);

    QString layout() const { return m_layout; }
    /// A name that has no layout file is ignored.
    void setLayout(const QString &name);
    /// Maps with the "short" name that setLayout() takes and a "long" one to show, if it is known.
    Q_INVOKABLE QVariantList layouts() const { return m_layouts; }

    /// All but the first are empty until a layout has been loaded.
    QVariantList row1() const { return m_rows[0]; }
    QVariantList row2() const { return m_rows[1]; }
    QVariantList row3() const { return m_rows[2]; }
    QVariantList row4() const { return m_rows[3]; }
    QVariantList row5() const { return m_rows[4]; }

    /// In milliseconds.
    int repeatInterval() const { return m_repeatInterval; }
    void setRepeatInterval(int interval);

    bool feedback() const { return m_feedback; }
    void setFeedback(bool enabled);

    /// These play regardless of feedback(), which is for the page to honour.
    Q_INVOKABLE void pressFeedback();
    Q_INVOKABLE void releaseFeedback();

Q_SIGNALS:
    void layoutChanged();
    void settingsChanged();

private:
    /// Unless the layout is not there.
    void loadLayout(const QString &name);
    void takeLayout(const QString &name, const QVector<QVariantList> &rows);
    void scanLayouts();
    /// Stores the setting under the key; false when it could not be stored, which is told.
    bool store(const QString &what, const QString &key, const QVariant &value);

    QString m_layout = "en";
    QVariantList m_layouts;
    std::array<QVariantList, 5> m_rows;
    int m_repeatInterval = 200;
    bool m_feedback = true;
    SettingsFile m_settings;
};
