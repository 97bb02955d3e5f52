#pragma once

#include <QString>
#include <QUrl>

// The legal documents the account must accept, in their order. Both are web pages under the
// legal pages base URL.
enum class LegalDocKind { terms, privacy };

// The terms version assumed wherever the profile names none.
inline constexpr const char* kDefaultTermsVersion = "2026-11";

// The base URL of the legal pages (a build setting).
[[nodiscard]] QUrl legalBaseUrl();
// The contact address for requests about the user's data (a build setting).
[[nodiscard]] QString legalContactEmail();

// The page of a document: the base URL followed by "/termos" or "/privacidade".
[[nodiscard]] QUrl legalDocUrl(LegalDocKind kind, const QUrl& base = legalBaseUrl());
