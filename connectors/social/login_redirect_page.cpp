/*
 * Writes a small HTML page into a private temporary folder, from where the browser is sent on to
 * an address; the folder object owns the page on disk, so dropping it deletes both, and a failed
 * write leaves nothing behind.
 */
#include "login_redirect_page.h"

#include <QFile>
#include <QTemporaryDir>

LoginRedirectPage::LoginRedirectPage() = default;

LoginRedirectPage::~LoginRedirectPage() { remove(); }

QByteArray LoginRedirectPage::html(const QString& address) {
    // Escaping turns & and quotes into entities, so an address ending in ?a=1&b=2 stays inside
    // both attributes and the browser reads it back unchanged.
    const QByteArray a = address.toHtmlEscaped().toUtf8();
    return QByteArray("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
                      "<meta name=\"referrer\" content=\"no-referrer\">\n"
                      "<meta http-equiv=\"refresh\" content=\"0;url=") +
           a + QByteArray("\">\n<title>Sign in</title></head>\n<body><p><a href=\"") + a +
           QByteArray("\">Continue to the sign-in page</a></p></body></html>\n");
}

bool LoginRedirectPage::write(const QString& address) {
    remove();
    // QTemporaryDir makes its folder 0700.
    dir.reset(new QTemporaryDir);
    if (!dir->isValid()) {
        dir.reset();
        return false;
    }
    QFile page(dir->filePath(QStringLiteral("login.html")));
    const QByteArray text = html(address);
    // The permissions are set before the text is written.
    const bool written = page.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
                         page.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                         page.write(text) == text.size() && page.flush();
    // Closed before the failure branch, because an open file can keep the folder from being
    // deleted.
    page.close();
    if (!written) {
        remove();
        return false;
    }
    file = page.fileName();
    return true;
}

void LoginRedirectPage::remove() {
    file.clear();
    dir.reset();  // removes the folder and the page
}
