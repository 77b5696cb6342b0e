#pragma once

#include "machine.h"

#include <list>
#include <memory>

/// A computer on the test network, in a network namespace of its own, that runs the real
/// executable. A Moorline that crashes, or does not quit cleanly in the end, fails the test.
class Host : public Machine
{
public:
    Host();
    ~Host();

    /// What start() runs in place of the executable of the build tree.
    void setExecutable(const QString &path) { m_executable = path; }
    /// What start() runs Moorline in, in place of the home folder.
    void setWorkingDirectory(const QString &path) { m_workingDirectory = path; }
    /// Returns when the daemon is up and has announced itself.
    [[nodiscard]] bool start(const QStringList &arguments = {"--daemon"});
    /// These return the exit code, or -1 for a crash or a hang.
    int quit();
    int awaitExit();
    void kill();
    bool isRunning() const;
    qint64 processId() const;
    /// A number from the kernel's status of the process, such as "VmRSS" (in KiB) or "Threads".
    qint64 statusValue(const QString &field) const;
    /// Makes "VmHWM" the peak of resident memory from now on.
    void resetPeakMemory() const;
    int openDescriptors() const;

    /// Moorline's device id.
    QString id() const;
    /// All that Moorline has written to standard error.
    QString log() const;
    [[nodiscard]] bool awaitLog(const QString &text, int count = 1) const;

    /// The executable as an ordinary user would run it: without the capabilities by which root
    /// reads and searches whatever it likes, so that the permissions of a file apply to it as well.
    /// Without those further capabilities that are named, such as "chown".
    QString unprivilegedExecutable(const QStringList &alsoWithout = {}) const;

    /// Starts another program on this host, with its two outputs merged.
    std::unique_ptr<Process> launch(const QString &program, const QStringList &arguments = {});
    /// Has another program listen on each of these ports, for as long as the list is kept. Fails
    /// the test if one of them is not taken.
    std::list<std::unique_ptr<Process>> holdPorts(quint16 first, quint16 last);
    /// Moves the configuration one folder deeper, where earlier versions kept it.
    void makeOlderInstallation() const;
    /// Cuts the network without a word to either end.
    void unplug() const;
    /// The far end of the host's link, in the test's own network namespace.
    QString port() const { return m_port; }

private:
    explicit Host(int number);

    std::unique_ptr<Process> createProcess();
    void awaitNetwork() const;

    const QString m_port;
    const int m_network;
    QString m_executable = MOORLINE_EXECUTABLE;
    QString m_workingDirectory;
    std::unique_ptr<Process> m_moorline;
};
