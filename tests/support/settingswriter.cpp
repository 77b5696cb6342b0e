// Another program that keeps its settings in one of our files with QSettings, as the tests of
// shared files need it: it stores a new key every few milliseconds until it is told to stop, and
// says how many it has stored after each.
//
//     settingswriter <file> <group> <interval in ms>

#include <QCoreApplication>
#include <QSettings>
#include <QTextStream>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

volatile std::sig_atomic_t isStopped = 0;

void stop(int)
{
    isStopped = 1;
}

} // namespace

int main(int argc, char **argv)
{
    const QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4)
        return 2;
    std::signal(SIGTERM, stop);

    QSettings settings(arguments.at(1), QSettings::IniFormat);
    const std::chrono::milliseconds interval(arguments.at(3).toInt());
    QTextStream out(stdout);
    int written = 0;
    while (!isStopped) {
        settings.setValue(arguments.at(2) + "/key" + QString::number(written + 1), written + 1);
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            QTextStream(stderr) << "Could not store key" << written + 1 << '\n';
            return 1;
        }
        ++written;
        out << written << Qt::endl;
        std::this_thread::sleep_for(interval);
    }
    return 0;
}
