/*
 * Offers a QProcess to QML as properties, methods and signals. The accessors read and write the
 * QProcess itself, so there is no second copy of its state to keep in step. QML sets the program,
 * arguments and folder, calls start(), and follows the signals. Only state and error have a
 * notifier, so bindings to the other properties are not refreshed by a change.
 */
#pragma once

#include <QObject>
#include <QProcess>

namespace QmlJs {

/// Runs a program for QML, which creates it. A program that still runs is killed with the object.
///
/// The state, the exit status and the error are the names of QProcess's values, such as "Running".
class Process : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString program READ program WRITE setProgram)
    Q_PROPERTY(QString workingDirectory READ workingDirectory WRITE setWorkingDirectory)
    Q_PROPERTY(QStringList arguments READ arguments WRITE setArguments)
    Q_PROPERTY(qint64 processId READ processId)
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(int exitCode READ exitCode)
    Q_PROPERTY(QString exitStatus READ exitStatus)
    Q_PROPERTY(bool normalExit READ normalExit)
    Q_PROPERTY(QString error READ error NOTIFY errorOccurred)

public:
    static constexpr int DefaultWaitMs = 30'000;

    explicit Process(QObject *parent = nullptr);
    ~Process() override;

    QString program() const { return m_process.program(); }
    // Takes effect at the next start(), like the folder and the arguments.
    void setProgram(const QString &program) { m_process.setProgram(program); }
    QString workingDirectory() const { return m_process.workingDirectory(); }
    void setWorkingDirectory(const QString &path) { m_process.setWorkingDirectory(path); }
    QStringList arguments() const { return m_process.arguments(); }
    void setArguments(const QStringList &arguments) { m_process.setArguments(arguments); }

    // 0 while no program runs.
    qint64 processId() const { return m_process.processId(); }
    QString state() const;
    // Has a meaning only after finished(), and only if normalExit() is true.
    int exitCode() const { return m_process.exitCode(); }
    QString exitStatus() const;
    bool normalExit() const { return m_process.exitStatus() == QProcess::NormalExit; }
    QString error() const;

    Q_INVOKABLE void start();
    // Replaces the program and arguments that were set before.
    Q_INVOKABLE void start(const QString &program, const QStringList &arguments);
    // Blocks the calling thread, and with it the interface, until the program has started or the
    // time is up; -1 waits without a limit.
    Q_INVOKABLE bool waitForStarted(int msecs = DefaultWaitMs);
    Q_INVOKABLE bool waitForFinished(int msecs = DefaultWaitMs);
    // Only asks the program to end, which it may ignore; finished() tells when it has.
    Q_INVOKABLE void terminate();

Q_SIGNALS:
    void errorOccurred();
    void finished(int exitCode);
    void started();
    void stateChanged();

private:
    QProcess m_process;
};

} // namespace QmlJs
