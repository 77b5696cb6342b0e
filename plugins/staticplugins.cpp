#include <QtPlugin>

// The order here is the order in which the plugins are listed to the user.

// The plugins of the protocol family.
Q_IMPORT_PLUGIN(PingPluginFactory)
Q_IMPORT_PLUGIN(RemoteControlPluginFactory)
Q_IMPORT_PLUGIN(RemoteCommandsPluginFactory)
Q_IMPORT_PLUGIN(RunCommandPluginFactory)
Q_IMPORT_PLUGIN(RemoteKeyboardPluginFactory)
Q_IMPORT_PLUGIN(RemoteSystemVolumePluginFactory)

// The plugins of this program.
Q_IMPORT_PLUGIN(BatteryReportPluginFactory)
Q_IMPORT_PLUGIN(ContactsPluginFactory)
Q_IMPORT_PLUGIN(ClipboardPluginFactory)
Q_IMPORT_PLUGIN(MprisRemotePluginFactory)
Q_IMPORT_PLUGIN(SendNotificationsPluginFactory)
Q_IMPORT_PLUGIN(SharePluginFactory)
Q_IMPORT_PLUGIN(TelepathyPluginFactory)
Q_IMPORT_PLUGIN(TelephonyPluginFactory)
Q_IMPORT_PLUGIN(SftpServerPluginFactory)
