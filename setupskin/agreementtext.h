#pragma once

#include <QString>

// The agreement sentence with its two links, as the home page and the
// agreement prompt show it, and the lookup of a clicked link's text.
class AgreementText
{
public:
    // Fills a template ("Install Agreements", "Prompt Agreements Notice")
    // whose %1..%4 are the first link and title and the second link and title.
    // Links that are not http(s) are dropped; the second agreement then goes
    // whole (its anchor stays empty and invisible).
    static QString fill(const QString &templateText, const QString &link1, const QString &title1, const QString &link2,
                        const QString &title2);
    // The same with the catalogue's titles and links.
    static QString build(const char *templateKey);

    // The visible text of the anchor pointing at `url` in `html`; empty when
    // there is none.
    static QString linkText(const QString &html, const QString &url);

    static bool isWebLink(const QString &link);
};
