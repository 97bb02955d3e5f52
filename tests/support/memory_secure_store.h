/*
 * Keeps credentials in a public hash that tests read and seed directly, and throws
 * SecureStoreError when the failure flags are set.
 */
#pragma once

#include "platform/secure_store.h"

#include <QHash>

// An in-memory credential store whose reads and writes can be told to fail, for the settings'
// fallback paths.
class MemorySecureStore final : public SecureStore {
public:
    QHash<QString, QString> values;
    bool failReads = false;
    bool failWrites = false;
    // Counts every write call, failed ones included; remove() is not counted.
    int writes = 0;

    QCoro::Task<std::optional<QString>> read(QString key) override {
        // Thrown inside the coroutine, so the caller sees it when awaiting the task.
        if (failReads)
            throw SecureStoreError("secure store locked");
        if (!values.contains(key))
            co_return std::nullopt;
        co_return values.value(key);
    }

    QCoro::Task<> write(QString key, QString value) override {
        ++writes;
        if (failWrites)
            throw SecureStoreError("secure store refused the write");
        values.insert(key, value);
        co_return;
    }

    QCoro::Task<> remove(QString key) override {
        // Deletes obey failWrites as well.
        if (failWrites)
            throw SecureStoreError("secure store refused the delete");
        values.remove(key);
        co_return;
    }
};
