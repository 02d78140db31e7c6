/*
 * Checks login signatures and user ids against a second implementation, Python's cryptography and
 * hashlib modules, so that an error shared by signing and checking code cannot hide. One fixed key
 * from testKey feeds the tests. SignHello fills a hello, whose fields then travel as command-line
 * arguments to a script that recomputes or verifies them. The script's printed output is the
 * verdict, so these tests need /usr/bin/python3 with the cryptography package.
 */
#include "client/signal/auth.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>

#include "proto/messages.h"

namespace voxharbor::signal {
namespace {

// A fixed test identity: seed 0x01..0x20, public key derived by OpenSSL.
std::vector<uint8_t> testKey() {
  // Bytes 0..31 hold the seed and bytes 32..63 the public key. SignLogin depends on this layout
  // and aborts on any size other than 64.
  std::vector<uint8_t> key(64);
  for (int i = 0; i < 32; ++i) key[i] = uint8_t(i + 1);
  EVP_PKEY* pk = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.data(), 32);
  // Passed in as the room available and overwritten with the length written, so it must be set
  // before the call.
  size_t len = 32;
  EVP_PKEY_get_raw_public_key(pk, key.data() + 32, &len);
  EVP_PKEY_free(pk);
  return key;
}

std::string hex(base::ByteView b) { return base::HexEncode(b); }

// runPython runs a script with /usr/bin/python3 (the interpreter that has
// Debian's python3-cryptography) and returns its standard output.
std::string runPython(const std::string& script, const std::vector<std::string>& args) {
  // The script sits between single quotes in the shell, so it must not contain a single quote
  // itself; both scripts here use double quotes only.
  std::string cmd = "/usr/bin/python3 -c '" + script + "'";
  for (const auto& a : args) cmd += " '" + a + "'";  // args are hex or base64 only
  cmd += " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  // Failures come back as ordinary text, which then fails the caller's comparison and shows up in
  // its message.
  if (!p) return "popen failed";
  std::string out;
  std::array<char, 256> buf;
  while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  // This is the wait status, not the plain exit code: a script that exits with 1 is reported as
  // "(exit 256)". The suffix keeps the output of a failed script from ever equalling "ok\n".
  int rc = pclose(p);
  if (rc != 0) out += " (exit " + std::to_string(rc) + ")";
  return out;
}

// Arguments are the seed in hex, the public key and signature in Base64, and the signed text in
// hex. The key is derived again from the seed, and both the assert and verify raise on a mismatch,
// so "ok" is printed only when both hold.
const char* kVerifyScript = R"PY(
import sys, base64
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives import serialization
seed = bytes.fromhex(sys.argv[1]); pub_b64 = sys.argv[2]; sig_b64 = sys.argv[3]; text = bytes.fromhex(sys.argv[4])
derived = Ed25519PrivateKey.from_private_bytes(seed).public_key().public_bytes(
    serialization.Encoding.Raw, serialization.PublicFormat.Raw)
assert base64.b64decode(pub_b64, validate=True) == derived, "public key"
Ed25519PublicKey.from_public_bytes(derived).verify(base64.b64decode(sig_b64, validate=True), text)
print("ok")
)PY";

TEST(SignHello, VerifiedByAnIndependentImplementation) {
  const auto key = testKey();
  // The nonce contains the separator itself, which shows that it enters the signed text unescaped.
  const std::string nonce = "n0nce|with|bars";
  // Mixed case on purpose: the signature must cover the lower-case form, which the test builds on
  // its own below.
  const std::string fp = "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";
  proto::Hello hello;
  hello.Nick = "ann";
  SignHello(hello, key, nonce, fp);
  std::string lowerFP = fp;
  for (char& c : lowerFP) c = char(std::tolower(c));
  const std::string text = AuthMessage(nonce, lowerFP);
  EXPECT_EQ(text, "voxharbor-auth-v1|n0nce|with|bars|" + lowerFP);
  std::string out = runPython(kVerifyScript, {hex(base::ByteView(key.data(), 32)), hello.PubKey,
                                              hello.Sig, hex(base::AsBytes(text))});
  EXPECT_EQ(out, "ok\n");
  // A signature over another nonce must not verify.
  std::string bad = runPython(kVerifyScript, {hex(base::ByteView(key.data(), 32)), hello.PubKey,
                                              hello.Sig, hex(base::AsBytes(AuthMessage("x", lowerFP)))});
  EXPECT_NE(bad, "ok\n");
}

TEST(SignHello, FieldsAndDeterminism) {
  const auto key = testKey();
  const std::string fp(64, 'a');
  std::string upper(64, 'A');
  proto::Hello a, b;
  a.Nick = "keep";
  a.Password = "secret";
  SignHello(a, key, "nonce", fp);
  SignHello(b, key, "nonce", upper);
  // 32 bytes make 11 Base64 groups of 4 characters, padding included; the 64 signature bytes make
  // 22 groups, hence 88.
  EXPECT_EQ(a.PubKey.size(), 44u);
  EXPECT_EQ(a.Sig.size(), 88u);
  EXPECT_EQ(a.CertFP, fp);
  EXPECT_EQ(b.CertFP, fp);   // upper case in, lower case out
  EXPECT_EQ(a.Sig, b.Sig);   // same text signed
  EXPECT_EQ(a.Nick, "keep"); // other fields untouched
  EXPECT_EQ(a.Password, "secret");
  proto::Hello c;
  SignHello(c, key, "nonce", fp);
  EXPECT_EQ(c.Sig, a.Sig);  // Ed25519 is deterministic
  SignHello(c, key, "nonce ", fp);
  EXPECT_NE(c.Sig, a.Sig);  // the nonce is used exactly, not trimmed
  // The field is taken from the second half of the private key, not derived again from the seed.
  EXPECT_EQ(a.PubKey, base::Base64Encode(base::ByteView(key.data() + 32, 32)));
}

TEST(UIDFromPubKey, MatchesIndependentDerivation) {
  const auto key = testKey();
  base::ByteView pub(key.data() + 32, 32);
  std::string uid = UIDFromPubKey(pub);
  // 16 bytes are 128 bits, and at 6 bits per character that takes 22 characters once the two
  // padding signs are dropped.
  EXPECT_EQ(uid.size(), 22u);
  EXPECT_EQ(uid.find_first_of("+/="), std::string::npos);
  std::string want = runPython(
      "import sys, hashlib, base64; "
      "print(base64.urlsafe_b64encode(hashlib.sha256(bytes.fromhex(sys.argv[1])).digest()[:16]).decode().rstrip(\"=\"))",
      {hex(pub)});
  // Python's print ends its output with a newline, so one is added to the id.
  EXPECT_EQ(uid + "\n", want);
  // Many keys: never a character outside the URL-safe alphabet.
  for (int i = 0; i < 200; ++i) {
    // These need not be real Ed25519 keys, since the id is only a hash of the bytes. The first
    // byte steps by 7 modulo 256, so i = 40 gives 24.
    std::vector<uint8_t> k(32, uint8_t(i));
    k[0] = uint8_t(i * 7);
    std::string u = UIDFromPubKey(k);
    ASSERT_EQ(u.size(), 22u);
    ASSERT_EQ(u.find_first_of("+/="), std::string::npos) << u;
  }
}

}  // namespace
}  // namespace voxharbor::signal
