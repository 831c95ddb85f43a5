#pragma once
// Reads Facebook pages through the Graph API: the page's own fields, its
// posts (or one post), or the comments of every post of the page, for each
// input row that names a page or a post.
#include "social_graph_action.h"

class Facebook : public SocialGraphAction {
public:
    Facebook(XMLNode node, GlobalParameters* gp);
    ~Facebook() override;

    const char* getName() override { return "Facebook"; }
    void saveParameters(WideStream& out, QString s) override;
    bool reset() override;
    void selectRunFunction() override;
    ActionItem* create(XMLNode node, GlobalParameters* gp) override;

    // Run steps.
    static bool runFirst(ActionItem* self);
    static bool nextRow(ActionItem* self);

    bool requestForInputRow(const OneRow* row);
    bool writePageRow();
    bool writePostRow();
    // 0, or the status of the row it made ready for a failed request.
    int nextCommentRow();

    // The "fields" text: nLikes, nComments and nShares as the Graph API
    // names what they count.
    static QString graphFieldList(const QVector<QString>& fields);

    static const GraphTwin graphTwin;
    static const char* const defaultPageFields;
    static const char* const defaultPostFields;
    static const char* const defaultCommentFields;

    int fbAction = 0;
    QVector<QString> selectedPageFields;
    QVector<QString> selectedPostFields;
    QVector<QString> selectedCommentFields;

    bool singlePost = false;
    QStringList postIds;
    int postIndex = 0;
    bool commentsPhase = false;

private:
    int requestComments(const QString& postId);
    // The row of a failed list request. A failed posts page ends the input
    // row; a failed comments request lets reading go on with the next post.
    int listFailed(int status, bool endsInputRow);
};
