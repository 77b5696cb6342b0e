#pragma once

#include "machine.h"

#include <QTest>

#include <memory>

class QGuiApplication;

/// Cuts the test program off from the developer's network, buses and files, and makes its
/// application object. From then on the process is a Machine of its own, on a bridge that every
/// Host is plugged into.
class Sandbox
{
public:
    static constexpr char Bridge[] = "lan";

    /// Must come first in main(): only a process without threads can change its user namespace.
    Sandbox(int &argc, char **argv);
    ~Sandbox();

    /// The surroundings of a daemon that runs within the test program.
    static Machine &machine();

    /// The test program is number 1 on the network.
    static QHostAddress address(int number);
    /// The commands that give a network device the addresses of that number.
    static QString deviceSetup(const QString &device, int number);

private:
    /// The home for the moment before the machine exists, which takes the application object.
    const QTemporaryDir m_firstHome;
    std::unique_ptr<QGuiApplication> m_application;
    std::unique_ptr<Machine> m_machine;
};

#define MOORLINE_TEST_MAIN(TestClass)                                                              \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        const Sandbox sandbox(argc, argv);                                                         \
        TestClass test;                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
