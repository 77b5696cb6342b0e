/*
 * Relays the signals of one QProcess to QML, passes calls on to it and turns its enum values into
 * names.
 */
#include "process.h"

#include <QMetaEnum>

namespace QmlJs {

namespace {

// Looks the name up in Qt's meta-object, so Enum has to be declared with Q_ENUM. A value without a
// key gives an empty text.
template<typename Enum>
QString nameOf(Enum value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(value));
}

} // namespace

Process::Process(QObject *parent)
    : QObject(parent)
{
    connect(&m_process, &QProcess::errorOccurred, this, &Process::errorOccurred);
    // qOverload names the signal with two arguments; the exit status is dropped on the way, and
    // QML reads it from the exitStatus or normalExit property.
    connect(&m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &Process::finished);
    connect(&m_process, &QProcess::started, this, &Process::started);
    connect(&m_process, &QProcess::stateChanged, this, &Process::stateChanged);
}

Process::~Process()
{
    // ~QProcess reports the end of the program that it kills, when no handler can use this object.
    m_process.disconnect(this);
}

QString Process::state() const
{
    return nameOf(m_process.state());
}

QString Process::exitStatus() const
{
    return nameOf(m_process.exitStatus());
}

QString Process::error() const
{
    return nameOf(m_process.error());
}

void Process::start()
{
    // Returns at once: started() or errorOccurred() tells how it went.
    m_process.start();
}

void Process::start(const QString &program, const QStringList &arguments)
{
    m_process.start(program, arguments);
}

bool Process::waitForStarted(int msecs)
{
    return m_process.waitForStarted(msecs);
}

bool Process::waitForFinished(int msecs)
{
    return m_process.waitForFinished(msecs);
}

void Process::terminate()
{
    m_process.terminate();
}

} // namespace QmlJs
