// The account of the FTP and telnet services, kept in table 40: four copies of
// a name and a password. A password is stored as "P", an 8-character salt and
// a 22-character PBKDF2-HMAC-SHA256 hash (base64, 31 characters in the 32-byte
// record); it is never shown, logged or kept in clear.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <strings.h>

#include <cstring>

#include "Core/NET/NETPRIV.h"
#include "Core/PRM/PRM.h"

namespace {

constexpr int F_ITERATIONS = 20000;
constexpr u32 F_SALT_BYTES = 6;
constexpr u32 F_HASH_BYTES = 16;
constexpr u32 F_RECORD = NET_ACCOUNT_SIZE * NET_ACCOUNT_COPIES;
const char F_Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 without padding; out receives 4 characters per 3 bytes (fewer at the end).
u32 F_Encode(const u8* in, u32 length, char* out) {
    u32 n = 0;
    for (u32 i = 0; i < length; i += 3) {
        u32 v = static_cast<u32>(in[i]) << 16;
        if (i + 1 < length) v |= static_cast<u32>(in[i + 1]) << 8;
        if (i + 2 < length) v |= in[i + 2];
        const u32 chars = (length - i >= 3) ? 4 : (length - i) + 1;
        for (u32 k = 0; k < chars; ++k) out[n++] = F_Alphabet[(v >> (18 - 6 * k)) & 0x3F];
    }
    out[n] = '\0';
    return n;
}

bool F_Derive(const char* password, const char* salt_text, char* hash_text) {
    u8 hash[F_HASH_BYTES];
    if (PKCS5_PBKDF2_HMAC(password, static_cast<int>(std::strlen(password)),
                          reinterpret_cast<const unsigned char*>(salt_text), 8, F_ITERATIONS, EVP_sha256(), sizeof hash,
                          hash) != 1)
        return false;
    F_Encode(hash, sizeof hash, hash_text);
    OPENSSL_cleanse(hash, sizeof hash);
    return true;
}

u16 F_Read(u16 key, char* record) {
    std::memset(record, 0, F_RECORD);
    return PRM_KeyReadAll(key, record, F_RECORD);
}

bool F_Empty(const char* record) {
    for (u32 i = 0; i < F_RECORD; ++i)
        if (record[i] != '\0') return false;
    return true;
}

// Both records as the checks read them. An erase of the store (`stg erase`)
// leaves both empty, and a restart would seed the fresh machine's account:
// it is seeded at once, so that the documented login holds without one.
u16 F_ReadAccount(char* names, char* passwords) {
    for (int pass = 0; pass < 2; ++pass) {
        u16 status = F_Read(NET_KEY_ACCOUNT_NAME, names);
        if (status == 0) status = F_Read(NET_KEY_PASSWORD, passwords);
        if (status != 0 || pass == 1 || !F_Empty(names) || !F_Empty(passwords)) return status;
        NET_AccountSeed();
    }
    return 0;
}

}  // namespace

u16 NET_PasswordHashMake(const char* password, char* stored) {
    u8 salt[F_SALT_BYTES];
    if (RAND_bytes(salt, sizeof salt) != 1) return 1;
    char salt_text[9];
    F_Encode(salt, sizeof salt, salt_text);
    char hash_text[24];
    if (!F_Derive(password, salt_text, hash_text)) return 1;
    std::memset(stored, 0, NET_ACCOUNT_SIZE);
    stored[0] = 'P';
    std::memcpy(stored + 1, salt_text, 8);
    std::memcpy(stored + 9, hash_text, 22);
    return 0;
}

u8 NET_PasswordVerify(const char* password, const char* stored) {
    if (password == nullptr || stored == nullptr || stored[0] != 'P' || strnlen(stored, NET_ACCOUNT_SIZE) != 31)
        return 0;
    char salt_text[9];
    std::memcpy(salt_text, stored + 1, 8);
    salt_text[8] = '\0';
    char hash_text[24];
    if (!F_Derive(password, salt_text, hash_text)) return 0;
    const u8 same = CRYPTO_memcmp(hash_text, stored + 9, 22) == 0 ? 1 : 0;
    OPENSSL_cleanse(hash_text, sizeof hash_text);
    return same;
}

u8 NET_AccountCheck(const char* user, const char* password) {
    if (user == nullptr || password == nullptr || user[0] == '\0') return 0;
    char names[F_RECORD];
    char passwords[F_RECORD];
    if (F_ReadAccount(names, passwords) != 0) return 0;
    u8 accepted = 0;
    for (u32 copy = 0; copy < NET_ACCOUNT_COPIES && !accepted; ++copy) {
        const char* name = names + copy * NET_ACCOUNT_SIZE;
        if (name[0] == '\0' || strncasecmp(name, user, NET_ACCOUNT_SIZE) != 0 || std::strlen(user) >= NET_ACCOUNT_SIZE)
            continue;
        accepted = NET_PasswordVerify(password, passwords + copy * NET_ACCOUNT_SIZE);
    }
    OPENSSL_cleanse(passwords, sizeof passwords);
    return accepted;
}

u8 NET_AccountUserCheck(const char* user) {
    if (user == nullptr || user[0] == '\0' || std::strlen(user) >= NET_ACCOUNT_SIZE) return 0;
    char names[F_RECORD];
    char passwords[F_RECORD];
    const u16 status = F_ReadAccount(names, passwords);
    OPENSSL_cleanse(passwords, sizeof passwords);
    if (status != 0) return 0;
    for (u32 copy = 0; copy < NET_ACCOUNT_COPIES; ++copy) {
        const char* name = names + copy * NET_ACCOUNT_SIZE;
        if (name[0] != '\0' && strncasecmp(name, user, NET_ACCOUNT_SIZE) == 0) return 1;
    }
    return 0;
}

u8 NET_AccountDefaultPasswordInUse(void) {
    char names[F_RECORD];
    char passwords[F_RECORD];
    if (F_ReadAccount(names, passwords) != 0) return 0;
    for (u32 copy = 0; copy < NET_ACCOUNT_COPIES; ++copy) {
        if (names[copy * NET_ACCOUNT_SIZE] == '\0') continue;
        if (NET_PasswordVerify(NET_DEFAULT_ACCOUNT_PASSWORD, passwords + copy * NET_ACCOUNT_SIZE)) return 1;
    }
    return 0;
}

u16 NET_AccountNameWrite(u32 copy, const char* name) {
    if (copy >= NET_ACCOUNT_COPIES || name == nullptr || std::strlen(name) >= NET_ACCOUNT_SIZE)
        return PRM_ERR_INVALID_ARGS;
    char names[F_RECORD];
    u16 status = F_Read(NET_KEY_ACCOUNT_NAME, names);
    if (status != 0) return status;
    std::memset(names + copy * NET_ACCOUNT_SIZE, 0, NET_ACCOUNT_SIZE);
    std::memcpy(names + copy * NET_ACCOUNT_SIZE, name, std::strlen(name));
    status = PRM_KeyWrite(NET_KEY_ACCOUNT_NAME, names, F_RECORD);
    if (status == 0 && NET_Data.account_names != nullptr) std::memcpy(NET_Data.account_names, names, F_RECORD);
    return status;
}

u16 NET_AccountPasswordWrite(u32 copy, const char* password) {
    if (copy >= NET_ACCOUNT_COPIES || password == nullptr || std::strlen(password) >= NET_ACCOUNT_SIZE)
        return PRM_ERR_INVALID_ARGS;
    char passwords[F_RECORD];
    u16 status = F_Read(NET_KEY_PASSWORD, passwords);
    if (status != 0) return status;
    if (NET_PasswordHashMake(password, passwords + copy * NET_ACCOUNT_SIZE) != 0) return PRM_ERR_INTERNAL;
    status = PRM_KeyWriteNoCheck(NET_KEY_PASSWORD, passwords, F_RECORD);
    if (status == 0 && NET_Data.passwords != nullptr) std::memcpy(NET_Data.passwords, passwords, F_RECORD);
    OPENSSL_cleanse(passwords, sizeof passwords);
    return status;
}

// The fresh machine's password, stored as the hash of the default password
// under a fixed salt. Everyone knows that password anyway, so a salt of its
// own would protect nothing, and deriving it would cost every cold start the
// whole key stretching; any password set later gets a random salt.
const char NET_DefaultPasswordRecord[] = "PDefaultShBelh508ELh8exs4I2X2bw";
static_assert(sizeof NET_DefaultPasswordRecord == 32, "a stored password fills its 32-byte copy");

void NET_AccountSeed(void) {
    char names[F_RECORD];
    char passwords[F_RECORD];
    if (F_Read(NET_KEY_ACCOUNT_NAME, names) != 0 || F_Read(NET_KEY_PASSWORD, passwords) != 0) return;
    if (!F_Empty(names) || !F_Empty(passwords)) return;
    NET_AccountNameWrite(0, NET_DEFAULT_ACCOUNT_NAME);
    std::memcpy(passwords, NET_DefaultPasswordRecord, sizeof NET_DefaultPasswordRecord);
    if (PRM_KeyWriteNoCheck(NET_KEY_PASSWORD, passwords, F_RECORD) == 0 && NET_Data.passwords != nullptr)
        std::memcpy(NET_Data.passwords, passwords, F_RECORD);
}
