/*
 * Exercises fingerprints, pins and the acceptance verdicts with certificates generated on the spot
 * by the fakeserver helpers. Fixture supplies one authority that is trusted and one that is not,
 * chainOf turns certificates into the chain a server would present, and VerifyServer is called
 * directly, without a TLS handshake. Expected verdicts are "ca", "pinned", "new", or an error when
 * a usable pin differs. PeerChain only borrows its certificates, so each TestCert has to live
 * until the call that uses it returns.
 */
#include "client/signal/cert.h"

#include <gtest/gtest.h>

#include "tests/fakeserver/testcert.h"

namespace voxharbor::signal {
namespace {

using fakeserver::LeafOptions;
using fakeserver::MakeCA;
using fakeserver::MakeLeaf;
using fakeserver::TestCert;

TEST(Fingerprint, NormalForm) {
  const std::string fp = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  // Builds the common display form, upper-case pairs joined by colons ("01:23:45:..."), to show
  // that it reduces to the same 64 digits.
  std::string colons;
  for (size_t i = 0; i < fp.size(); i += 2) {
    if (i) colons += ':';
    colons += char(std::toupper(fp[i]));
    colons += char(std::toupper(fp[i + 1]));
  }
  // The refused rows miss the rule by as little as possible: 63 digits, 65 digits, one letter
  // beyond f, and a '-' in place of a single digit. Separators alone leave nothing, which is
  // refused too.
  const std::pair<std::string, std::string> cases[] = {
      {fp, fp},
      {colons, fp},
      {"  " + colons + "\t\n", fp},
      {"01 23" + fp.substr(4), fp},
      {fp.substr(1), ""},
      {fp + "0", ""},
      {"g" + fp.substr(1), ""},
      {"", ""},
      {"::::", ""},
      {fp.substr(0, 32) + "-" + fp.substr(33), ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(NormalizeFingerprint(in), want) << in;
}

TEST(Fingerprint, IsSHA256OfDER) {
  // SHA-256 of the empty input.
  EXPECT_EQ(Fingerprint(std::string_view()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Both overloads, the parsed certificate and its raw DER bytes, must agree with the fingerprint
  // supplied by the helper.
  TestCert c = fakeserver::LoopbackLeaf();
  EXPECT_EQ(Fingerprint(c.cert.get()), c.fingerprint);
  EXPECT_EQ(Fingerprint(c.der), c.fingerprint);
}

TEST(CertChanged, TextShortensFingerprints) {
  const std::string oldFP(64, 'a'), newFP(64, 'b');
  base::Error err = base::MakeError<CertChangedError>("host1:9987", oldFP, newFP);
  EXPECT_EQ(err.Message(),
            "server certificate of host1:9987 changed (pinned aaaaaaaaaaaaaaaa\u2026, got "
            "bbbbbbbbbbbbbbbb\u2026)");
  // Gets the concrete error type back out of the generic error, the way a caller reaches the full
  // fingerprints that the message cuts short.
  const auto* changed = base::As<ErrCertChanged>(err);
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->OldFP, oldFP);
  EXPECT_EQ(changed->NewFP, newFP);
  EXPECT_EQ(changed->Address, "host1:9987");
  // Short values are not cut.
  EXPECT_EQ(CertChangedError("a:1", "0123456789abcdef", "x").Message(),
            "server certificate of a:1 changed (pinned 0123456789abcdef, got x)");
}

// Only ca enters the roots. Certificates issued by other are well formed but lead to no trusted
// root, which separates a lack of trust from other reasons to fail.
struct Fixture {
  TestCert ca = MakeCA("test ca");
  TestCert other = MakeCA("other ca");
  std::shared_ptr<CertPool> roots = std::make_shared<CertPool>();
  Fixture() { roots->AddCert(ca.cert.get()); }
};

// Puts the leaf first, as VerifyServer requires, and the optional intermediate after it.
PeerChain chainOf(const TestCert& leaf, const TestCert* intermediate = nullptr) {
  PeerChain c;
  c.certs.push_back(leaf.cert.get());
  if (intermediate) c.certs.push_back(intermediate->cert.get());
  return c;
}

TEST(VerifyServer, Verdicts) {
  Fixture f;
  TestCert dns = MakeLeaf(fakeserver::Names({"localhost", "host1"}), &f.ca);
  TestCert ip = MakeLeaf(fakeserver::Names({}, {"127.0.0.1", "::1"}), &f.ca);
  // The certificate carries its host in the common name alone, with no DNS entry, so matching it
  // would need the subject fallback that chainValid turns off.
  LeafOptions cn;
  cn.commonName = "localhost";
  TestCert cnOnly = MakeLeaf(cn, &f.ca);
  LeafOptions old = fakeserver::Names({"localhost"});
  // The validity period ended a day ago while issuer and name are right, so the date is the only
  // thing that can fail.
  old.validDaysFrom = -10;
  old.validDaysTo = -1;
  TestCert expired = MakeLeaf(old, &f.ca);
  TestCert foreign = MakeLeaf(fakeserver::Names({"localhost"}), &f.other);
  // No issuer is passed, so the certificate signs itself.
  TestCert self = MakeLeaf(fakeserver::Names({"localhost"}));
  const std::string garbled = "not a fingerprint";
  // Well formed, so unlike garbled it counts as a usable pin, but it matches none of the
  // certificates.
  const std::string otherPin = std::string(64, 'e');

  struct Case {
    const char* name;
    const TestCert* leaf;
    std::string host;
    std::string pin;
    std::string verified;
    bool changed;
  };
  // Rows that fail the chain check come out in three ways: without a usable pin "new", with a
  // matching pin "pinned", with a different pin a change error. The row with otherPin and host1
  // shows that a valid chain outranks the pin.
  const Case cases[] = {
      {"ca by dns name", &dns, "localhost", "", "ca", false},
      {"ca wins over a different pin", &dns, "host1", otherPin, "ca", false},
      {"ca by IPv4 SAN", &ip, "127.0.0.1", "", "ca", false},
      {"ca by IPv6 SAN", &ip, "::1", "", "ca", false},
      {"IP SAN does not serve a name", &ip, "localhost", "", "new", false},
      {"name SAN does not serve an IP", &dns, "127.0.0.1", "", "new", false},
      {"wrong host", &dns, "host2", otherPin, "", true},
      {"CN only is never matched", &cnOnly, "localhost", "", "new", false},
      {"CN only with another pin", &cnOnly, "localhost", otherPin, "", true},
      {"expired", &expired, "localhost", "", "new", false},
      {"unknown authority, pinned", &foreign, "localhost", foreign.fingerprint, "pinned", false},
      {"self-signed, first use", &self, "localhost", "", "new", false},
      {"self-signed, pinned upper case", &self, "localhost", "", "pinned", false},
      {"self-signed, garbled pin", &self, "localhost", garbled, "new", false},
      {"self-signed, changed", &self, "localhost", otherPin, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pin = c.pin;
    // This row's pin is built here from the certificate's own fingerprint in upper case. It is
    // found by its name, so renaming the row means changing this text as well.
    if (std::string(c.name) == "self-signed, pinned upper case") {
      for (char ch : self.fingerprint) pin += char(std::toupper(ch));
    }
    Verification v = VerifyServer("addr:1", c.host, pin, f.roots, chainOf(*c.leaf));
    EXPECT_EQ(v.fp, c.leaf->fingerprint);
    EXPECT_EQ(v.verified, c.verified);
    if (c.changed) {
      const auto* changed = base::As<ErrCertChanged>(v.err);
      ASSERT_NE(changed, nullptr) << v.err.Message();
      EXPECT_EQ(changed->Address, "addr:1");
      // The error carries the pin in normal form, not as the caller wrote it.
      EXPECT_EQ(changed->OldFP, NormalizeFingerprint(pin));
      EXPECT_EQ(changed->NewFP, c.leaf->fingerprint);
    } else {
      EXPECT_FALSE(v.err) << v.err.Message();
    }
  }
}

TEST(VerifyServer, IntermediateFromThePresentedChain) {
  Fixture f;
  TestCert inter = MakeCA("intermediate", &f.ca);
  TestCert leaf = MakeLeaf(fakeserver::Names({"localhost"}), &inter);
  // The intermediate comes from the server's chain, not from the roots.
  EXPECT_EQ(VerifyServer("a:1", "localhost", "", f.roots, chainOf(leaf, &inter)).verified, "ca");
  // Without the intermediate there is no path from the leaf to the root. With no pin given, the
  // result drops to "new" instead of an error.
  EXPECT_EQ(VerifyServer("a:1", "localhost", "", f.roots, chainOf(leaf)).verified, "new");
  // A chain that leads to an untrusted root does not count.
  TestCert stray = MakeCA("stray intermediate", &f.other);
  // Here the presented intermediate completes a path, but only up to the untrusted authority, so
  // sending more certificates does not help.
  TestCert strayLeaf = MakeLeaf(fakeserver::Names({"localhost"}), &stray);
  EXPECT_EQ(VerifyServer("a:1", "localhost", "", f.roots, chainOf(strayLeaf, &stray)).verified, "new");
}

TEST(VerifyServer, SystemRootsDoNotTrustTestCA) {
  Fixture f;
  TestCert leaf = MakeLeaf(fakeserver::Names({"localhost"}), &f.ca);
  // Null roots select the system's store, where the freshly made test authority does not appear.
  Verification v = VerifyServer("a:1", "localhost", "", nullptr, chainOf(leaf));
  EXPECT_EQ(v.verified, "new");
}

TEST(VerifyServer, NoCertificate) {
  Fixture f;
  // A pin is given to show that it plays no part: an empty chain is refused before any fingerprint
  // is computed.
  Verification v = VerifyServer("a:1", "localhost", std::string(64, 'a'), f.roots, PeerChain{});
  EXPECT_TRUE(base::Is(v.err, ErrNoCertificate));
  EXPECT_EQ(v.fp, "");
  EXPECT_EQ(v.verified, "");
  EXPECT_EQ(v.err.Message(), "server sent no certificate");
}

TEST(TLSConfig, NoServerNameForAddresses) {
  EXPECT_EQ(TLSConfig("host1", nullptr).serverName, "host1");
  EXPECT_EQ(TLSConfig("127.0.0.1", nullptr).serverName, "");
  EXPECT_EQ(TLSConfig("::1", nullptr).serverName, "");
  EXPECT_TRUE(TLSConfig("host1", nullptr).alpn.empty());
}

TEST(CertPool, AddPEM) {
  CertPool pool;
  // An error converts to true, so this line expects a refusal and the EXPECT_FALSE below expects
  // success.
  EXPECT_TRUE(pool.AddPEM("garbage"));
  TestCert ca = MakeCA("x");
  EXPECT_FALSE(pool.AddPEM(ca.pem));
}

}  // namespace
}  // namespace voxharbor::signal
