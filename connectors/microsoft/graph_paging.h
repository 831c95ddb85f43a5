#pragma once
// The pages of one Microsoft Graph collection, as the Outlook actions read
// them: each "@odata.nextLink" is followed once and only on the host of the
// first request (the link carries the bearer token), and a page that holds
// the very items of the page before means the service repeated itself.
// Either repeat ends the read with an error, so that no row comes twice.
#include "tree/dom_node.h"
#include "web/next_link_guard.h"
#include "web/page_cursor_guard.h"

#include <QString>

class ActionItem;
class GraphConnection;

class GraphPaging {
public:
    // Messages begin with "<prefix>: " ("ERROR: getMailOffice: ...").
    GraphPaging(ActionItem* owner, const GraphConnection* connection, const QString& prefix);

    // A listing begins at this address; `what` names it in messages
    // ("mailbox 'Inbox'", "the attachments").
    void start(const QString& firstUrl, const QString& what);
    void clear();
    // Quiet: a repeat is a level-1 warning and the action does not fail,
    // for a holder that has more to do before it stops.
    void setQuiet(bool on) { quiet = on; }

    // The items of the page just read. False when they are those of the
    // page before: the action has failed, and no row may come from them.
    bool takePage(const DomNode& items);

    enum Turn {
        Follow,    // *url is the next page
        End,       // no link, or one refused for its host (a warning)
        Repeated,  // a link followed before: the action has failed
    };
    Turn next(const QString& link, QString* url);

    // The page key: the ids of its items; empty when they have none.
    static QByteArray pageKey(const DomNode& items);
    // The item list of a collection answer: its member "value", or the root
    // itself when "value" was the answer's only member (the tree stands
    // such a member for the answer).
    static DomNode itemsOf(const DomNode& root);

private:
    void failRepeated();

    ActionItem* owner;
    const GraphConnection* connection;
    QString prefix;
    QString what;
    bool quiet = false;
    web::NextLinkGuard links;
    web::PageCursorGuard pages;
};
