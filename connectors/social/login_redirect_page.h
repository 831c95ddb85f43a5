#pragma once
// A local page that sends the browser on to an address. A login address
// that carries a secret (the LinkedIn relay's state holds the client
// secret) would stand on the opener's command line, which every local user
// can read; the page holds it instead, in a file only the user can read
// (0600) in a folder only the user can open (0700), removed with the object.
#include <QString>
#include <memory>

class QTemporaryDir;

class LoginRedirectPage {
public:
    LoginRedirectPage();
    ~LoginRedirectPage();
    LoginRedirectPage(const LoginRedirectPage&) = delete;
    LoginRedirectPage& operator=(const LoginRedirectPage&) = delete;

    // Writes the page for the address; false when the folder or the file
    // could not be made.
    bool write(const QString& address);
    // The page's absolute path, what the browser is given.
    QString path() const { return file; }
    // Removes the page and its folder.
    void remove();

    // The page's text: a refresh to the address and a link to it, the
    // address escaped for HTML.
    static QByteArray html(const QString& address);

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString file;
};
