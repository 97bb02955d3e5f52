#pragma once

#include "data/annotations.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// The short in-text citation shown with an excerpt: the author part and the year in the style of
// its work, e.g. "Silva; Souza, 2021" (ABNT) or "Silva & Souza, 2021" (APA, IEEE). Without
// authors the title stands in, cut to 40 code units; without a year, "s.d.".
[[nodiscard]] QString shortCitation(const std::optional<QJsonObject>& csl, CitationStyle style,
                                    const std::optional<QString>& fallbackTitle);

// Whether the bibliographic data is too thin for a proper citation: no CSL at all, no authors,
// or no "issued" date (present but yearless counts as given).
[[nodiscard]] bool isIncomplete(const std::optional<QJsonObject>& csl);
