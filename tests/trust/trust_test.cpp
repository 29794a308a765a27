// The trust primitives against published vectors (FIPS 180-2 for SHA-256,
// RFC 4648 for base64, RFC 8032 for Ed25519) and against the inputs they
// must refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trust/base64.h"
#include "trust/ed25519.h"
#include "trust/sha256.h"
#include "trust/trusted_keys.h"

namespace {

std::string HexBytes(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

TEST(Sha256, MatchesPublishedVectorsWholeAndInPieces) {
    const struct {
        std::string message;
        const char* digest;
    } vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    Sha256 pieces;  // reused: Finish starts it afresh
    for (const auto& vector : vectors) {
        EXPECT_EQ(Sha256Hex(Sha256Of(vector.message)), vector.digest);
        // Pieces of 1, 2, 3, ... bytes, as a body arrives unevenly.
        std::size_t at = 0;
        for (std::size_t size = 1; at < vector.message.size(); ++size) {
            const std::size_t take = std::min(size, vector.message.size() - at);
            pieces.Update(vector.message.data() + at, take);
            at += take;
        }
        EXPECT_EQ(Sha256Hex(pieces.Finish()), vector.digest) << vector.message.size();
    }
}

TEST(Sha256, HexIsReadInEitherCaseAndOnlyWhole) {
    const Sha256Digest digest = Sha256Of("abc");
    const std::string hex = Sha256Hex(digest);
    std::string upper = hex;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(ParseSha256Hex(hex), digest);
    EXPECT_EQ(ParseSha256Hex(upper), digest);
    for (const std::string& bad : {hex.substr(1), hex + "0", hex.substr(1) + "g", std::string(),
                                   hex.substr(2) + " 0", "0x" + hex.substr(2)}) {
        EXPECT_FALSE(ParseSha256Hex(bad)) << bad;
    }
}

TEST(Base64, MatchesTheStandardsVectorsBothWays) {
    const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                           {"f", "Zg=="},
                                                           {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},
                                                           {"foob", "Zm9vYg=="},
                                                           {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}};
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(EncodeBase64(bytes), text);
        EXPECT_EQ(DecodeBase64(text), bytes) << text;
    }
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    EXPECT_EQ(DecodeBase64(EncodeBase64(all)), all);
}

TEST(Base64, RefusesAnythingButCanonicalText) {
    for (const char* text : {"Zg", "Zg=", "Zm9vY", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", " Zm9v",
                             "Zm=v", "=Zm9", "Z===", "====", "Zm-_", "Zm9v====", "Zm9vYg==Zm9v"}) {
        EXPECT_FALSE(DecodeBase64(text)) << text;
        EXPECT_FALSE(IsCanonicalBase64(text)) << text;
    }
}

// RFC 8032, section 7.1, test 2: a one-byte message.
constexpr const char* kRfcPublicKey =
    "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
constexpr const char* kRfcSignature =
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00";

TEST(Ed25519, VerifiesThePublishedVectorAndRefusesAnyFlippedBit) {
    Ed25519PublicKey key;
    const std::string keyBytes = HexBytes(kRfcPublicKey);
    std::copy(keyBytes.begin(), keyBytes.end(), key.bytes.begin());
    Ed25519Signature signature;
    const std::string signatureBytes = HexBytes(kRfcSignature);
    std::copy(signatureBytes.begin(), signatureBytes.end(), signature.begin());
    const std::string message = "\x72";
    ASSERT_TRUE(VerifyEd25519(key, message, signature));

    EXPECT_FALSE(VerifyEd25519(key, "\x73", signature));
    EXPECT_FALSE(VerifyEd25519(key, message + '\0', signature));
    for (const std::size_t bit : {0u, 255u, 256u, 511u}) {
        Ed25519Signature flipped = signature;
        flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(VerifyEd25519(key, message, flipped)) << bit;
    }
    Ed25519PublicKey otherKey = key;
    otherKey.bytes[5] ^= 0x10;
    EXPECT_FALSE(VerifyEd25519(otherKey, message, signature));
}

TEST(Ed25519, GeneratedKeySignsWhatItsPublicHalfVerifies) {
    const auto key = Ed25519SigningKey::Generate();
    const auto other = Ed25519SigningKey::Generate();
    ASSERT_TRUE(key && other);
    const std::string list = "1.0.1 http://127.0.0.1/p.pak - sha256=00 -\n";
    const Ed25519Signature signature = key->Sign(list);
    EXPECT_TRUE(VerifyEd25519(key->PublicKey(), list, signature));
    EXPECT_FALSE(VerifyEd25519(other->PublicKey(), list, signature));
    std::string changed = list;
    changed[3] ^= 0x01;
    EXPECT_FALSE(VerifyEd25519(key->PublicKey(), changed, signature));

    // Any of several keys may have signed; the one that did is named.
    const std::vector<Ed25519PublicKey> keys = {other->PublicKey(), key->PublicKey()};
    EXPECT_EQ(FindSigningKey(keys, list, signature), key->PublicKey());
    EXPECT_FALSE(FindSigningKey({other->PublicKey()}, list, signature));
    EXPECT_FALSE(FindSigningKey({}, list, signature));

    // The key file's text gives the same key back, and nothing else is a key.
    std::string pem = key->ToPem();
    EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    const auto reread = Ed25519SigningKey::FromPem(pem);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->PublicKey(), key->PublicKey());
    WipeSecret(pem);
    EXPECT_TRUE(pem.empty());
    EXPECT_FALSE(Ed25519SigningKey::FromPem(""));
    EXPECT_FALSE(
        Ed25519SigningKey::FromPem("-----BEGIN PRIVATE KEY-----\nAAAA\n"
                                   "-----END PRIVATE KEY-----\n"));
}

TEST(Ed25519, SignatureAndKeyTextsAreStrict) {
    const auto key = Ed25519SigningKey::Generate();
    ASSERT_TRUE(key);
    const Ed25519Signature signature = key->Sign("list");
    const std::string text = SignatureText(signature);
    EXPECT_EQ(text.size(), 88u);
    EXPECT_EQ(ParseSignatureText(text), signature);
    EXPECT_EQ(ParseSignatureText(" \t" + text + "\r\n"), signature);  // white space around
    for (const std::string& bad :
         {text.substr(0, 40) + " " + text.substr(40), text.substr(4), text + "AAAA",
          EncodeBase64(std::string(63, 'x')), EncodeBase64(std::string(65, 'x')),
          std::string("not base64!")}) {
        EXPECT_FALSE(ParseSignatureText(bad)) << bad;
    }

    const std::string keyText = PublicKeyText(key->PublicKey());
    EXPECT_EQ(ParsePublicKeyText(keyText), key->PublicKey());
    EXPECT_FALSE(ParsePublicKeyText(keyText + "\n"));
    EXPECT_FALSE(ParsePublicKeyText(EncodeBase64(std::string(31, 'k'))));
}

TEST(TrustedKeys, AListIsEmptyOrWellFormedKeysSeparatedByCommas) {
    const std::string a = PublicKeyText(Ed25519SigningKey::Generate()->PublicKey());
    const std::string b = PublicKeyText(Ed25519SigningKey::Generate()->PublicKey());
    EXPECT_EQ(ParseTrustedKeyList("")->size(), 0u);
    const auto two = ParseTrustedKeyList(a + "," + b);
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ(PublicKeyText((*two)[0]), a);
    EXPECT_EQ(PublicKeyText((*two)[1]), b);
    for (const std::string& bad :
         {a + ",", "," + a, a + ",," + b, a + " ," + b, a + ";" + b, a.substr(1), a + "=",
          EncodeBase64(std::string(33, 'k')), std::string(",")}) {
        EXPECT_FALSE(ParseTrustedKeyList(bad)) << bad;
        EXPECT_FALSE(IsWellFormedKeyList(bad)) << bad;
    }
    // What the build holds passed the same check when it was compiled.
    static_assert(IsWellFormedKeyList(""));
    static_assert(!IsWellFormedKeyList("AAAA"));
}

}  // namespace
