#include <QObject>

/// Only its metadata is ever read.
class SamplePlugin : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.harbour.Moorline.Sample" FILE "sampleplugin.json")
};

#include "sampleplugin.moc"
