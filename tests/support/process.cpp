#include "process.h"

#include "testing.h"

#include <csignal>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

Process::Process(int network)
    : m_network(network)
{
}

Process::~Process()
{
    if (state() != NotRunning) {
        kill();
        waitForFinished();
    }
}

QByteArray Process::run(const QString &commandLine, int network)
{
    Process process(network);
    process.setProcessChannelMode(MergedChannels);
    process.start("/bin/sh", {"-ec", commandLine});
    if (!process.waitForFinished(PatienceMs) || process.exitCode() != 0)
        qFatal("'%s' failed: %s", qPrintable(commandLine), process.readAll().constData());
    return process.readAll();
}

int Process::awaitExit()
{
    const bool hasEnded = waitUntil([this] { return state() == NotRunning; });
    return hasEnded && exitStatus() == NormalExit ? exitCode() : -1;
}

void Process::setupChildProcess()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (m_network >= 0 && ::setns(m_network, CLONE_NEWNET) != 0)
        ::_exit(EXIT_FAILURE);
}
