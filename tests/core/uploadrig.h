/*
 * Builds packets with payloads and runs them as one composite upload under a spy, which a test
 * then asks how the upload ended.
 */
#pragma once

#include "core/backends/lan/compositeuploadjob.h"
#include "core/backends/lan/uploadjob.h"
#include "tests/support/clienttest.h"
#include "tests/support/jobspy.h"

#include <QBuffer>
#include <QJsonObject>

/// Uploads to the paired test peer "desk", for the tests of sending payloads.
namespace UploadRig {

inline constexpr char Share[] = "tethra.share.request";

inline NetworkPacket packet(const QString &type, const QByteArray &contents, qint64 size)
{
    NetworkPacket np(type, {{"filename", "file"}});
    // The announced size is given apart from the contents, so that a test can make the two differ,
    // or pass -1 for an unknown size.
    np.setPayload(openBuffer(contents, QIODevice::NotOpen), size);
    return np;
}

inline NetworkPacket file(int size)
{
    // Tests call randomBytes again with the same size to know what must arrive.
    return packet(Share, randomBytes(size), size);
}

inline int portOf(const QJsonObject &announcement)
{
    // A packet without payloadTransferInfo gives 0.
    return announcement["payloadTransferInfo"]["port"].toInt();
}

/// Not yet started, so that a spy misses nothing.
inline CompositeUploadJob *createUpload(const QList<NetworkPacket> &packets)
{
    auto *job = new CompositeUploadJob("desk", Sandbox::machine().address(),
                                       CompositeUploadJob::Kind::SharedFiles);
    for (const NetworkPacket &np : packets)
        job->addSubjob(new UploadJob(np));
    return job;
}

struct Upload : JobSpy
{
    explicit Upload(const QList<NetworkPacket> &packets)
        : JobSpy(createUpload(packets))
    {
        job()->start();
    }
};

} // namespace UploadRig
