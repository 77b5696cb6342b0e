#pragma once

#include <QProcess>

/// A child process that cannot outlive the test, even one that crashes.
class Process : public QProcess
{
    Q_OBJECT

public:
    /// The network is a descriptor of a network namespace; -1 stands for the test's own.
    explicit Process(int network = -1);
    ~Process() override;

    /// Runs a command that the rig depends on, and aborts if it fails.
    static QByteArray run(const QString &commandLine, int network = -1);

    /// Runs the event loop until the process ends. Returns its exit code, or -1 if it crashed or
    /// did not end.
    int awaitExit();

protected:
    void setupChildProcess() override;

private:
    const int m_network;
};
