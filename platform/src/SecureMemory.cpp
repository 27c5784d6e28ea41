/*
 * Overwrites secret bytes in strings, Data and nested Values with OPENSSL_cleanse, which is not
 * removed as a dead store, and then empties them. wipeSecrets walks lists and dictionaries
 * recursively and wipes each text and data leaf it finds.
 */
#include "vemo/platform/SecureMemory.h"

#include <openssl/crypto.h>

namespace vemo {

void wipeSecret(std::string& secret) noexcept
{
    // Short texts live inside the string object itself; the capacity covers both cases.
    secret.resize(secret.capacity());
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

void wipeSecret(Data& secret) noexcept
{
    // Growing to the capacity also cleanses bytes past the size that earlier, longer contents left
    // behind.
    secret.resize(secret.capacity());
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

void wipeSecrets(Value& value) noexcept
{
    if (value.isText()) {
        std::span<char> bytes = value.textBytes();
        OPENSSL_cleanse(bytes.data(), bytes.size());
        // The text is wiped where it lies and then replaced by an empty one.
        value = Value(std::string_view());
    } else if (Data* data = value.data())
        wipeSecret(*data);
    else if (List* list = value.list()) {
        for (Value& element : *list)
            wipeSecrets(element);
    } else if (Dictionary* dictionary = value.dictionary()) {
        for (auto& entry : *dictionary)
            wipeSecrets(entry.value);
    }
}

} // namespace vemo
