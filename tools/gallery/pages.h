#pragma once

#include <QString>
#include <QWidget>

#include <functional>

// The sample texts of the gallery, in one language.
struct GalleryTexts {
    QString language;
    QString importPdf;
    QString searchArticles;
    QString tryAgain;
    QString loadMore;
    QString dismiss;
    QString save;
    QString cancel;
    QString deleteText;
    QString deleteTitle;
    QString deleteMessage;
    QString journal;
    QString clearJournal;
    QString changeStatus;
    QString light;
    QString sepia;
    QString dark;
    QString email;
    QString password;
    QString show;
    QString hide;
    QString passwordError;
    QString searchHint;
    QString clearSearch;
    QString name;
    QString acceptTerms;
    QString readTranslated;
    QString fontSize;
    QString states[5];
    QString sections[5];
    QString profile;
    QString importPdfs;
    QString moreOptions;
    QString articleDeleted;
    QString undo;
    QString offline;
    QString offlineBody;
    QString appLanguage;
    QString system;
    QString portuguese;
    QString english;
    QString signOut;
    QString deleteAccount;
    QString waitingUpload;
    QString resultTitle;
    QString resultByline;
    QString openPdf;
    QString reconvert;
    QString download;
    QString emptyTitle;
    QString emptyBody;
    QString abstractOnly;
    QString developmentOnly;
    QString authors;
    QString authorsHelp;
    QString publisher;
    QString noJournal;
};

[[nodiscard]] GalleryTexts englishTexts();
[[nodiscard]] GalleryTexts portugueseTexts();

// One page of the gallery: its file name stem, the window size, and how to fill a root widget
// (which already carries the theme).
struct GalleryPage {
    QString name;
    QSize size;
    std::function<void(QWidget* root, const GalleryTexts& texts)> build;
};

[[nodiscard]] QList<GalleryPage> galleryPages();
