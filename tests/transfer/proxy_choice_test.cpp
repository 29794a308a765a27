#include "transfer/proxy_choice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "trust/base64.h"

namespace {

Url UrlOf(const std::string& text) {
    return *ParseUrl(text);
}

// The proxy's "host:port" a URL goes through, "direct" or "unusable".
std::string RouteOf(const std::string& url, const ProxySettings& settings) {
    const ProxyChoice choice = ChooseProxy(UrlOf(url), settings);
    if (choice.unusable)
        return "unusable";
    if (!choice.route)
        return "direct";
    return choice.route->proxy.host + ":" + choice.route->proxy.portText;
}

// Sets environment variables for one test and puts back what was there.
class ScopedVariables {
  public:
    ~ScopedVariables() {
        for (const auto& [name, value] : saved_)
            Put(name, value);
    }
    void Set(const std::string& name, const std::optional<std::string>& value) {
        saved_.emplace_back(name, platform::EnvironmentVariable(name.c_str()));
        Put(name, value);
    }

  private:
    static void Put(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
        _putenv_s(name.c_str(), value.value_or("").c_str());
#else
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
#endif
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Windows has one variable for both cases of a name; elsewhere the lower
// case wins.
TEST(CurrentProxySettings, LowerCaseWinsAndAllProxyStandsInForTheOther) {
    ScopedVariables variables;
    variables.Set("HTTP_PROXY", "upper.proxy:2");
    variables.Set("http_proxy", "lower.proxy:1");
    variables.Set("HTTPS_PROXY", std::nullopt);
    variables.Set("https_proxy", "");
    variables.Set("ALL_PROXY", std::nullopt);
    variables.Set("all_proxy", "every.proxy:3");
    variables.Set("no_proxy", std::nullopt);
    variables.Set("NO_PROXY", "internal.example");
    const ProxySettings settings = CurrentProxySettings();
    EXPECT_EQ(settings.http, "lower.proxy:1");
    EXPECT_EQ(settings.httpOrigin, "http_proxy");
    EXPECT_EQ(settings.https, "every.proxy:3");
    EXPECT_EQ(settings.httpsOrigin, "all_proxy");
    EXPECT_EQ(settings.noProxy, "internal.example");
}

TEST(ChooseProxy, EachSchemeHasItsOwnProxyAndNoProxyGoesAroundBoth) {
    ProxySettings settings;
    settings.http = "http://plain.proxy:3128";
    settings.https = "secure.proxy";
    settings.noProxy = "internal.example, .corp.example 10.0.0.0/8,[::1] 192.0.2.7";
    EXPECT_EQ(RouteOf("http://updates.example.com/list.cfg", settings), "plain.proxy:3128");
    EXPECT_EQ(RouteOf("https://updates.example.com/list.cfg", settings), "secure.proxy:1080");
    const struct {
        const char* url;
        bool direct;
    } cases[] = {
        {"http://internal.example/a", true},
        {"https://a.b.INTERNAL.example./a", true},
        {"http://notinternal.example/a", false},
        {"http://corp.example/a", true},
        {"http://x.corp.example/a", true},
        {"http://10.200.3.4/a", true},
        {"http://11.0.0.1/a", false},
        {"http://[::1]:8080/a", true},
        {"http://[::2]/a", false},
        {"http://192.0.2.7/a", true},
        {"http://192.0.2.8/a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RouteOf(c.url, settings) == "direct", c.direct) << c.url;
    settings.noProxy = "*";
    EXPECT_EQ(RouteOf("https://anything.example/a", settings), "direct");
    settings.noProxy = "";
    settings.https = "";
    EXPECT_EQ(RouteOf("https://updates.example.com/a", settings), "direct");
}

TEST(ChooseProxy, CredentialsAreSentButNeverShown) {
    ProxySettings settings;
    settings.https = "http://us%40er:p%3Ass%20w@127.0.0.1:3128/";
    settings.httpsOrigin = "https_proxy";
    const ProxyChoice choice = ChooseProxy(UrlOf("https://updates.example.com/a"), settings);
    ASSERT_TRUE(choice.route);
    EXPECT_EQ(choice.route->authorization, "Basic " + EncodeBase64("us@er:p:ss w"));
    EXPECT_EQ(choice.route->shown, "http://127.0.0.1:3128 (from https_proxy)");
}

TEST(ChooseProxy, AProxyItCannotUseFailsInsteadOfBeingGoneAround) {
    for (const char* proxy :
         {"socks5://127.0.0.1:1080", "https://127.0.0.1:3128", "http://127.1:3128", "127.0.0.1:0",
          "127.0.0.1:http", "http://:3128", "http://user:secret@[::1"}) {
        ProxySettings settings;
        settings.http = proxy;
        const ProxyChoice choice = ChooseProxy(UrlOf("http://updates.example.com/a"), settings);
        EXPECT_TRUE(choice.unusable) << proxy;
        EXPECT_EQ(choice.shown.find("secret"), std::string::npos);
    }
    ProxySettings settings;
    settings.http = "HTTP://[::1]:8888";
    EXPECT_EQ(RouteOf("http://updates.example.com/a", settings), "[::1]:8888");
}

TEST(SystemBypass, LocalNamesAndPatternsGoDirect) {
    const std::string list = "<local>; *.corp.example;10.*, updates.example.com:8443";
    const struct {
        const char* url;
        bool direct;
    } cases[] = {
        {"http://intranet/a", true},
        {"http://intranet.example/a", false},
        {"http://x.CORP.example/a", true},
        {"http://corp.example/a", false},
        {"http://10.1.2.3/a", true},
        {"https://updates.example.com:8443/a", true},
        {"https://updates.example.com/a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemBypassMatches(list, UrlOf(c.url)), c.direct) << c.url;
}

}  // namespace
