// The exchange through an HTTP proxy: the requests it sends a proxy, the
// proxy's refusals, and numeric hosts that must not reach anyone.
#include <gtest/gtest.h>

#include <string>

#include "support/forward_proxy.h"
#include "support/installation_files.h"
#include "support/loopback_server.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "transfer/http_get.h"
#include "trust/base64.h"
#include "vocabulary/error_codes.h"

namespace {

using testing_support::ForwardProxy;
using testing_support::LoopbackServer;
using testing_support::NginxOptions;
using testing_support::NginxServer;
using testing_support::NginxTls;
using testing_support::OkResponse;
using testing_support::ServerCertificate;
using testing_support::ServerScript;

ServerScript Answer(const std::string& response) {
    return ServerScript{}.ReadRequest().Send(response).Close();
}

HttpRequest RequestThrough(const std::string& url, const std::string& proxy) {
    HttpRequest request{url, BodyKind::kPatchList, {20, 0}};
    request.limits.connectTimeout = {1, 0};
    request.limits.readinessWait = {0, 200000};
    ProxySettings settings;
    settings.http = settings.https = proxy;
    settings.httpOrigin = settings.httpsOrigin = "test";
    request.proxies = settings;
    return request;
}

// What a proxy is sent: the whole URL on the request line for plain HTTP, a
// CONNECT for HTTPS, and the credentials of the proxy's URL with either.
TEST(HttpGetThroughProxy, SendsAbsoluteFormOrConnectWithTheProxyCredentials) {
    const std::string credentials = "Proxy-Authorization: Basic " + EncodeBase64("u:p w") + "\r\n";
    {
        LoopbackServer proxy(Answer(OkResponse("list")));
        const std::string proxyUrl = "http://u:p%20w@127.0.0.1:" + std::to_string(proxy.port());
        std::string body;
        ConnectionRoute seen;
        HttpRequest request = RequestThrough("http://updates.example:8080/list.cfg", proxyUrl);
        request.observeRoute = [&seen](const ConnectionRoute& route) { seen = route; };
        EXPECT_EQ(HttpGet(request, body).code, kOk);
        EXPECT_EQ(body, "list");
        const std::string sent = proxy.ReceivedRequest();
        EXPECT_TRUE(sent.starts_with("GET http://updates.example:8080/list.cfg HTTP/1.1\r\n"))
            << sent;
        EXPECT_NE(sent.find("\r\nHost: updates.example\r\n"), std::string::npos) << sent;
        EXPECT_NE(sent.find(credentials), std::string::npos) << sent;
        EXPECT_EQ(seen.target, "updates.example:8080");
        EXPECT_EQ(seen.address, "127.0.0.1:" + std::to_string(proxy.port()));
        EXPECT_EQ(seen.proxy, "http://127.0.0.1:" + std::to_string(proxy.port()) + " (from test)");
    }
    {
        LoopbackServer proxy(Answer("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"));
        const std::string proxyUrl = "u:p%20w@127.0.0.1:" + std::to_string(proxy.port());
        std::string body;
        EXPECT_EQ(HttpGet(RequestThrough("https://[::1]:8443/list.cfg", proxyUrl), body).code,
                  kProxyRefused);
        EXPECT_EQ(proxy.ReceivedRequest(),
                  "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\n" + credentials + "\r\n");
    }
}

TEST(HttpGetThroughProxy, RefusalsOfTheProxyHaveTheirOwnCode) {
    for (const char* status :
         {"407 Proxy Authentication Required", "403 Forbidden", "502 Bad Gateway"}) {
        for (const char* scheme : {"http", "https"}) {
            LoopbackServer proxy(
                Answer(std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\n\r\n"));
            std::string body;
            const HttpRequest request =
                RequestThrough(std::string(scheme) + "://updates.example/list.cfg",
                               "127.0.0.1:" + std::to_string(proxy.port()));
            EXPECT_EQ(HttpGet(request, body).code, kProxyRefused) << scheme << " " << status;
        }
    }
    std::string body;
    EXPECT_EQ(
        HttpGet(RequestThrough("http://updates.example/list.cfg", "socks5://127.0.0.1:1"), body)
            .code,
        kProxyRefused);
}

// A numeric host another reader would take for some other address reaches
// nobody, with or without TLS, directly or through a proxy.
TEST(HttpGetThroughProxy, AmbiguousNumericHostsAreRefusedBeforeAnyConnection) {
    LoopbackServer proxy(Answer(OkResponse("reached")));
    for (const char* host : {"010.0.0.1", "127.1"}) {
        for (const char* scheme : {"http", "https"}) {
            const std::string url = std::string(scheme) + "://" + host + "/list.cfg";
            std::string body;
            HttpRequest direct{url, BodyKind::kPatchList, {5, 0}};
            direct.proxies = ProxySettings{};
            EXPECT_EQ(HttpGet(direct, body).code, kBadPackageName) << url;
            EXPECT_EQ(
                HttpGet(RequestThrough(url, "127.0.0.1:" + std::to_string(proxy.port())), body)
                    .code,
                kBadPackageName)
                << url;
        }
    }
}

NginxOptions Https(ServerCertificate which) {
    return {NginxTls{testing_support::TrustedTestCertificates().Server(which), ""}, ""};
}

// Debian's tinyproxy between the client and nginx: what a company network
// puts in the way.
class ThroughARealProxy : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(proxy_.running()) << proxy_.error();
        ASSERT_TRUE(plain_.running()) << plain_.error();
        ASSERT_TRUE(secure_.running()) << secure_.error();
        testing_support::WriteFileBytes(root_ / "p.bin", package_);
    }
    HttpResult Get(const std::string& url, const std::string& proxyUrl,
                   std::int64_t resumeFrom = 0) {
        HttpRequest request = RequestThrough(url, proxyUrl);
        request.body = BodyKind::kPackage;
        request.resumeFrom = resumeFrom;
        request.observeRoute = [this](const ConnectionRoute& route) { route_ = route; };
        return HttpGet(request, body_);
    }

    const std::string package_ = testing_support::RandomBytes(300 * 1024 + 7, 77);
    testing_support::TempDir root_;
    NginxServer plain_{root_.path()};
    NginxServer secure_{root_.path(), Https(ServerCertificate::kLoopback)};
    ForwardProxy proxy_;
    std::string body_;
    ConnectionRoute route_;
};

TEST_F(ThroughARealProxy, CarriesPlainRequestsTunnelsRangesAndRedirects) {
    const std::string url = plain_.Url("/p.bin");
    EXPECT_EQ(Get(url, proxy_.Url()).code, kOk);
    EXPECT_EQ(body_, package_);
    EXPECT_NE(proxy_.Log().find("GET " + url + " HTTP/1.1"), std::string::npos) << proxy_.Log();

    const std::string secureUrl = secure_.Url("/p.bin");
    const HttpResult continued = Get(secureUrl, proxy_.Url(), 1000);
    EXPECT_EQ(continued.code, kOk);
    EXPECT_EQ(continued.range, RangeAnswer::kContinued);
    EXPECT_EQ(body_, package_.substr(1000));
    EXPECT_NE(proxy_.Log().find("CONNECT 127.0.0.1:" + std::to_string(secure_.port())),
              std::string::npos)
        << proxy_.Log();
    EXPECT_EQ(route_.address, "127.0.0.1:" + std::to_string(proxy_.port()));

    LoopbackServer redirecting(
        Answer("HTTP/1.1 302 Found\r\nLocation: " + secureUrl + "\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(Get(redirecting.Url("/p.bin"), proxy_.Url()).code, kOk);
    EXPECT_EQ(body_, package_);
    EXPECT_EQ(route_.target, "127.0.0.1:" + std::to_string(secure_.port()));
}

// Through the tunnel the certificate is still checked for the server's host:
// one made for another host is refused as it would be without a proxy.
TEST_F(ThroughARealProxy, CertificateForAnotherHostIsRefusedThroughTheTunnel) {
    NginxServer impostor(root_.path(), Https(ServerCertificate::kOtherHost));
    ASSERT_TRUE(impostor.running()) << impostor.error();
    EXPECT_EQ(Get(impostor.Url("/p.bin"), proxy_.Url()).code, kCertificateRejected);
}

// An IPv6 address in the URL, directly and through the tunnel; the
// certificate must name that address.
TEST_F(ThroughARealProxy, ReachesAServerByItsIpv6AddressEitherWay) {
    if (!secure_.onIpv6())
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    const std::string url = secure_.UrlOn("[::1]", "/p.bin");
    EXPECT_EQ(Get(url, "").code, kOk);
    EXPECT_EQ(body_, package_);
    EXPECT_EQ(route_.address, "[::1]:" + std::to_string(secure_.port()));
    EXPECT_EQ(Get(url, proxy_.Url()).code, kOk);
    EXPECT_EQ(body_, package_);
    EXPECT_NE(proxy_.Log().find("CONNECT [::1]:"), std::string::npos) << proxy_.Log();
}

TEST(ThroughARealProxyWithCredentials, OnlyTheRightCredentialsPass) {
    testing_support::TempDir root;
    testing_support::WriteFileBytes(root / "list.cfg", "list\n");
    NginxServer nginx(root.path(), Https(ServerCertificate::kLoopback));
    ForwardProxy proxy({testing_support::kSharedProxyUser, testing_support::kSharedProxyPassword});
    ASSERT_TRUE(nginx.running()) << nginx.error();
    ASSERT_TRUE(proxy.running()) << proxy.error();
    const std::string url = nginx.Url("/list.cfg");
    std::string body;
    ConnectionRoute route;
    HttpRequest request = RequestThrough(url, proxy.UrlWithCredentials());
    request.observeRoute = [&route](const ConnectionRoute& seen) { route = seen; };
    EXPECT_EQ(HttpGet(request, body).code, kOk);
    EXPECT_EQ(body, "list\n");
    EXPECT_EQ(route.proxy.find(testing_support::kSharedProxyPassword), std::string::npos);
    EXPECT_EQ(HttpGet(RequestThrough(url, proxy.Url()), body).code, kProxyRefused);
    const std::string wrong = "http://" + std::string(testing_support::kSharedProxyUser) +
                              ":wrong@127.0.0.1:" + std::to_string(proxy.port());
    EXPECT_EQ(HttpGet(RequestThrough(url, wrong), body).code, kProxyRefused);
    // A plain request is refused before the proxy reaches for any server.
    const std::string plainUrl = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/list.cfg";
    EXPECT_EQ(HttpGet(RequestThrough(plainUrl, proxy.Url()), body).code, kProxyRefused);
}

}  // namespace
