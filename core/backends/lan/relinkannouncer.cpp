#include "relinkannouncer.h"

#include <QRandomGenerator>

#include <algorithm>
#include <utility>

using namespace std::chrono_literals;

namespace {

/// The first wait after a link ends, and the least between two announcements for lost links. A
/// peer that lost the link at the same moment may announce itself meanwhile, and so spare ours;
/// each wait is drawn from once to twice its length, so that of two Moorlines that lost their link
/// to each other one goes first, and the other is found instead of crossing its connection.
constexpr std::chrono::milliseconds FirstDelay = 1s;
/// The wait doubles with each announcement made for one device in a row, up to this: a device
/// whose links keep ending costs at most about one announcement a minute.
constexpr std::chrono::milliseconds LongestDelay = 60s;
/// A device for which nothing was announced this long starts again from the first wait.
constexpr auto QuietPeriod = 2 * LongestDelay;

std::chrono::milliseconds delayAfter(int rounds)
{
    std::chrono::milliseconds delay = FirstDelay;
    for (int i = 0; i < rounds && delay < LongestDelay; ++i)
        delay *= 2;
    delay = std::min(delay, LongestDelay);
    return std::chrono::milliseconds(
        qint64(double(delay.count()) * (1.0 + QRandomGenerator::global()->generateDouble())));
}

bool hasPassed(const QElapsedTimer &since, std::chrono::milliseconds period)
{
    return !since.isValid() || since.hasExpired(period.count());
}

} // namespace

RelinkAnnouncer::RelinkAnnouncer(IsLinked isLinked, QObject *parent)
    : QObject(parent)
    , m_isLinked(std::move(isLinked))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &RelinkAnnouncer::announceWhatIsDue);
}

void RelinkAnnouncer::announceUnlessLinked(const QString &deviceId)
{
    forgetSettledDevices();
    Device &device = m_devices[deviceId];
    if (!device.due.isForever())
        return;
    if (hasPassed(device.lastAnnounced, QuietPeriod))
        device.rounds = 0;
    device.due = QDeadlineTimer(delayAfter(device.rounds));
    scheduleNext();
}

void RelinkAnnouncer::announceWhatIsDue()
{
    bool isDue = false;
    for (auto each = m_devices.begin(); each != m_devices.end(); ++each) {
        Device &device = each.value();
        if (device.due.isForever() || !device.due.hasExpired())
            continue;
        device.due = QDeadlineTimer(QDeadlineTimer::Forever);
        if (m_isLinked(each.key()))
            continue;
        ++device.rounds;
        device.lastAnnounced.start();
        isDue = true;
    }
    if (isDue) {
        m_lastAnnounced.start();
        Q_EMIT announcementDue();
    }
    scheduleNext();
}

void RelinkAnnouncer::scheduleNext()
{
    qint64 next = -1;
    for (const Device &device : std::as_const(m_devices)) {
        if (!device.due.isForever()) {
            const qint64 remaining = device.due.remainingTime();
            next = next < 0 ? remaining : std::min(next, remaining);
        }
    }
    if (next < 0) {
        m_timer.stop();
        return;
    }
    if (m_lastAnnounced.isValid())
        next = std::max(next, FirstDelay.count() - m_lastAnnounced.elapsed());
    m_timer.start(int(std::max<qint64>(next, 0)));
}

/// A device that nothing is asked for, and whose last announcement is long past, would start
/// afresh anyway. So only devices that ended links lately are remembered, however many ids
/// strangers make up.
void RelinkAnnouncer::forgetSettledDevices()
{
    for (auto each = m_devices.begin(); each != m_devices.end();) {
        if (each->due.isForever() && hasPassed(each->lastAnnounced, QuietPeriod))
            each = m_devices.erase(each);
        else
            ++each;
    }
}
