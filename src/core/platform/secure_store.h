#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

// A failure of the desktop's credential store (no Secret Service, a locked keyring, a time
// limit). The settings fall back to keeping the session in memory when they meet one.
class SecureStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The desktop's secure credential store: read, write and delete a string by key. Every failure is
// a SecureStoreError; an absent key reads as none.
class SecureStore {
public:
    virtual ~SecureStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};

// The Secret Service through QtKeychain. A missing or locked keyring must never hang the window,
// so every call is bounded by `timeout` and a call that runs out counts as a failure. The
// library's plain-text fallback is never enabled.
std::unique_ptr<SecureStore>
makeKeychainSecureStore(QString service,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));
