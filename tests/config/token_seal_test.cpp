// Sealing the sign-in token under the user's key file.
#include "ui/token_seal.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "tests/config/child_process.h"
#include "tests/config/config_fixture.h"

namespace nb::test {
namespace {

// Base64 length of nonce, tag and a token of `size` bytes.
size_t sealed_length(size_t size) {
    return sodium_base64_ENCODED_LEN(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + size,
                                     sodium_base64_VARIANT_ORIGINAL) - 1;
}

using TokenSealTest = ConfigTest;

TEST_F(TokenSealTest, RoundTripsTokensOfAnyShape) {
    const std::vector<std::string> tokens = {"t", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiI0MiJ9.c2lnbmF0dXJl",
                                             std::string(4096, 'k'), "ключ-токен", std::string("a\0b", 3)};
    for (const auto& token : tokens) {
        const auto sealed = seal().seal(token);
        EXPECT_EQ(seal().unseal(sealed), token);
        EXPECT_EQ(sealed.size(), sealed_length(token.size()));
    }
}

TEST_F(TokenSealTest, SealedTextIsOneLineOfStandardBase64WithAFreshNonce) {
    const auto first = seal().seal("same-token-12");
    const auto second = seal().seal("same-token-12");
    const auto body = first.substr(0, first.find('='));
    EXPECT_EQ(body.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
              std::string::npos)
        << first;
    EXPECT_EQ(first.substr(body.size()).find_first_not_of('='), std::string::npos) << first;
    EXPECT_EQ(first.size() % 4, 0u);
    EXPECT_NE(first, second);
    EXPECT_NE(first.substr(0, 32), second.substr(0, 32));  // the nonces differ
}

TEST_F(TokenSealTest, EmptyTokenSealsToEmptyWithoutMakingAKey) {
    EXPECT_EQ(seal().seal(""), "");
    EXPECT_EQ(seal().unseal(""), "");
    EXPECT_FALSE(std::filesystem::exists(key_file()));
}

TEST_F(TokenSealTest, AnotherUsersKeyOpensNothing) {
    const auto sealed = seal().seal("mine");
    TempFolder other_home("nb-other");
    const ui::TokenSeal other(other_home / "token.key");
    EXPECT_EQ(other.unseal(sealed), "");
    EXPECT_FALSE(std::filesystem::exists(other_home / "token.key"));  // unsealing never makes a key

    EXPECT_EQ(seal().unseal(other.seal("theirs")), "");
    std::filesystem::remove(key_file());
    EXPECT_EQ(seal().unseal(sealed), "");
}

TEST_F(TokenSealTest, AnyDamageOpensNothing) {
    const auto sealed = seal().seal("bearer-123");
    // Any other character anywhere changes the blob (libsodium refuses
    // stray bits in the last character, so none is ignored).
    const size_t data_characters = sealed.substr(0, sealed.find('=')).size();
    for (size_t at = 0; at < data_characters; ++at) {
        auto damaged = sealed;
        damaged[at] = damaged[at] == 'A' ? 'B' : 'A';
        EXPECT_EQ(seal().unseal(damaged), "") << "character " << at;
    }
    // Every shorter text: invalid base64, or a valid but truncated blob.
    for (size_t length = 1; length < sealed.size(); ++length) {
        EXPECT_EQ(seal().unseal(sealed.substr(0, length)), "") << "length " << length;
    }
    EXPECT_EQ(seal().unseal("@@@@" + sealed), "");
    EXPECT_EQ(seal().unseal(std::string(1 << 20, 'A')), "");
}

TEST_F(TokenSealTest, LineBreaksInTheTextAreSkipped) {
    auto sealed = seal().seal("bearer-123");
    sealed.insert(20, "\r\n");
    EXPECT_EQ(seal().unseal(sealed), "bearer-123");
}

TEST_F(TokenSealTest, KeyIsThirtyTwoBytesForTheUserOnly) {
    seal().seal("x");
    EXPECT_EQ(std::filesystem::file_size(key_file()), 32u);
    EXPECT_EQ(permission_bits(key_file()), 0600u);

    std::filesystem::permissions(key_file(), std::filesystem::perms(0644));
    const auto sealed = seal().seal("y");
    EXPECT_EQ(permission_bits(key_file()), 0600u);
    EXPECT_EQ(seal().unseal(sealed), "y");
}

TEST_F(TokenSealTest, DamagedKeyIsReplacedOnTheNextSeal) {
    const auto old_sealed = seal().seal("old");
    for (const std::string& damaged : {std::string("short"), std::string(33, 'k'), std::string()}) {
        write_text_file(key_file(), damaged);
        EXPECT_EQ(seal().unseal(old_sealed), "");
        LogCapture log;
        const auto sealed = seal().seal("new");
        EXPECT_TRUE(log.contains_substring("TokenSeal: key " + key_file().string() + " is damaged"));
        EXPECT_EQ(seal().unseal(sealed), "new");
        EXPECT_EQ(std::filesystem::file_size(key_file()), 32u);
        EXPECT_EQ(permission_bits(key_file()), 0600u);
    }
}

TEST_F(TokenSealTest, NoFolderForTheKeyFailsSealingAndSaysWhy) {
    const ui::TokenSeal nowhere{std::filesystem::path()};
    LogCapture log;
    EXPECT_EQ(nowhere.seal("tok"), "");
    EXPECT_EQ(nowhere.unseal(seal().seal("tok")), "");
    EXPECT_TRUE(log.contains_substring("TokenSeal: no folder for the key"));
}

TEST_F(TokenSealTest, StartingProcessesAgreeOnOneKey) {
    // Two processes released together both find no key and race to create
    // it; each seals with what it ended up using, and both tokens must open
    // with the one key left on the disk.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::filesystem::remove_all(key_file().parent_path());
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> children;
        for (int child = 0; child < 2; ++child) {
            children.push_back(fork_child([&, child] {
                ::close(gate[1]);
                char released = 0;
                if (::read(gate[0], &released, 1) != 0) return 2;  // waits until the gate closes
                const auto sealed = seal().seal("token-of-" + std::to_string(child));
                write_text_file(folder_ / ("sealed-" + std::to_string(child)), sealed);
                return sealed.empty() ? 1 : 0;
            }));
        }
        ::close(gate[0]);
        ::close(gate[1]);
        for (const pid_t pid : children) EXPECT_EQ(wait_exit_code(pid), 0);
        for (int child = 0; child < 2; ++child) {
            const auto sealed = read_text_file(folder_ / ("sealed-" + std::to_string(child)));
            EXPECT_EQ(seal().unseal(sealed), "token-of-" + std::to_string(child));
        }
        // Nothing but the key is left behind in its folder.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(key_file().parent_path()), {}), 1);
    }
}

}  // namespace
}  // namespace nb::test
