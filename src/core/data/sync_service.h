#pragma once

#include "data/models.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class ApiClient;
class LocalStore;

// How a synchronisation pass ended.
enum class SyncOutcome {
    ok,          // every step ran (single items may have been skipped until the next pass)
    offline,     // stopped on an ApiException that is not a 401 (no connection, mostly)
    unauthorized // stopped on a 401: the session could not be renewed
};

// One synchronisation pass between the in-memory library and the library server: staged
// uploads, reading progress and marks, annotations (push, then pull), the mirror of the article
// list, then the downloads an offline reader needs (covers, converted content with its
// pictures and PDF, translations).
//
// The pass edits the very LocalLibrary the screens edit between its requests, and never lets an
// answer overwrite an edit made while the request was on its way: progress and marks are
// replaced only when they are still the object sent, annotations only when their JSON is
// unchanged, downloads are kept only when the article is still the same library entry, and
// lists are walked over copies. When the store is cleared (sign-out) during a pass, the pass
// stops writing and removes what it had just written.
//
// An ApiException without status or with 401 stops the pass (offline / unauthorized); other
// statuses skip the item. Any other error stops the pass and reaches the caller. Every step
// saves the library when it changed it, so a pass that stops keeps what it achieved; a pass
// with nothing to do writes nothing.
class SyncService {
public:
    // The store must outlive every pass; the client is shared with the passes.
    SyncService(std::shared_ptr<ApiClient> api, LocalStore* store);

    // Runs one pass over `library` (kept alive by the pass). `onChange` is called whenever the
    // pass changed something the screens show.
    QCoro::Task<SyncOutcome> sync(std::shared_ptr<LocalLibrary> library,
                                  std::function<void()> onChange);

private:
    std::shared_ptr<ApiClient> m_api;
    LocalStore* m_store;
};
