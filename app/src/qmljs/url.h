/*
 * Wraps a QUrl as a value type for QML. The properties read and write the components directly in
 * m_url, so a change of one shows in toString() and in the components that overlap with it.
 * UrlStatic makes the values and hands them to QML.
 */
#pragma once

#include <QObject>
#include <QUrl>

namespace QmlJs {

/// A URL as a value whose components QML can read and write.
class Url
{
    // A gadget has properties and invokable methods but no signals, so a binding does not notice
    // when a component changes.
    Q_GADGET
    // QML knows this one by its misspelt name.
    Q_PROPERTY(QString autority READ authority WRITE setAuthority)
    Q_PROPERTY(QString fragment READ fragment WRITE setFragment)
    Q_PROPERTY(QString host READ host WRITE setHost)
    Q_PROPERTY(QString password READ password WRITE setPassword)
    Q_PROPERTY(QString path READ path WRITE setPath)
    Q_PROPERTY(int port READ port WRITE setPort)
    Q_PROPERTY(QString query READ query WRITE setQuery)
    Q_PROPERTY(QString scheme READ scheme WRITE setScheme)
    Q_PROPERTY(QString userInfo READ userInfo WRITE setUserInfo)
    Q_PROPERTY(QString userName READ userName WRITE setUserName)
    Q_PROPERTY(QString fileName READ fileName)

public:
    // Qt's meta-type system needs a default constructor to make values of this type.
    Url() = default;
    explicit Url(QUrl url);
    explicit Url(const QString &text);

    QString authority() const { return m_url.authority(); }
    // Replaces user info, host and port together, as in "me@host:80".
    void setAuthority(const QString &authority) { m_url.setAuthority(authority); }
    QString fragment() const { return m_url.fragment(); }
    void setFragment(const QString &fragment) { m_url.setFragment(fragment); }
    QString host() const { return m_url.host(); }
    void setHost(const QString &host) { m_url.setHost(host); }
    QString password() const { return m_url.password(); }
    void setPassword(const QString &password) { m_url.setPassword(password); }
    QString path() const { return m_url.path(); }
    void setPath(const QString &path) { m_url.setPath(path); }
    // -1 if the URL names no port; setting -1 removes the port.
    int port() const { return m_url.port(); }
    void setPort(int port) { m_url.setPort(port); }
    QString query() const { return m_url.query(); }
    void setQuery(const QString &query) { m_url.setQuery(query); }
    QString scheme() const { return m_url.scheme(); }
    void setScheme(const QString &scheme) { m_url.setScheme(scheme); }
    QString userInfo() const { return m_url.userInfo(); }
    // Sets the user name and the password at once, split at the first colon.
    void setUserInfo(const QString &userInfo) { m_url.setUserInfo(userInfo); }
    QString userName() const { return m_url.userName(); }
    void setUserName(const QString &userName) { m_url.setUserName(userName); }
    // What follows the last slash of the path: "b.txt" for "/a/b.txt", and empty for "/a/".
    QString fileName() const { return m_url.fileName(); }

    Q_INVOKABLE void clear() { m_url.clear(); }
    // The form for people, in which "%20" shows as a space.
    Q_INVOKABLE QString toString() const { return m_url.toString(); }

private:
    QUrl m_url;
};

} // namespace QmlJs

// Lets a QVariant hold a Url, as UrlStatic needs. It stands outside the namespace because the
// macro specialises a global template.
Q_DECLARE_METATYPE(QmlJs::Url)
