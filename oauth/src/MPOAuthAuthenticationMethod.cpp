/*
 * Chooses and builds the authentication method for an API, and gives methods a token-refresh
 * timer. A process-wide registry maps class names to factories, starting with the default OAuth
 * one; registerClass adds or replaces entries under its mutex. create reads a JSON configuration
 * file, picks the class and its configuration for the authentication URL's host, and calls the
 * chosen factory. Refreshing sends the session handle to the access token URL through the owning
 * API.
 */
#include "vemo/oauth/MPOAuthAuthenticationMethod.h"

#include "vemo/core/EventLoop.h"
#include "vemo/core/Exception.h"
#include "vemo/core/Log.h"
#include "vemo/core/ProcessWide.h"
#include "vemo/json/DBJsonConversions.h"
#include "vemo/oauth/MPOAuthAPI.h"
#include "vemo/oauth/MPOAuthAuthenticationMethodOAuth.h"
#include "vemo/oauth/MPURLEscapingAdditions.h"
#include "vemo/platform/Bundle.h"
#include "vemo/platform/Files.h"

#include <map>
#include <mutex>

namespace vemo {
namespace {

struct ClassRegistry {
    std::mutex mutex;
    // The default class name is registered from the start, so create falls back to the OAuth
    // method when the configuration names nothing usable.
    std::map<std::string, MPOAuthAuthenticationMethod::Factory, std::less<>> factories {
        {MPOAuthAuthenticationMethod::kDefaultClassName,
            [](MPOAuthAPI& api, const URL& url, std::optional<Dictionary> configuration) {
                return std::shared_ptr<MPOAuthAuthenticationMethod>(
                    MPOAuthAuthenticationMethodOAuth::create(api, url, std::move(configuration)));
            }},
    };

    MPOAuthAuthenticationMethod::Factory find(std::string_view name)
    {
        std::lock_guard lock(mutex);
        auto found = factories.find(name);
        // The factory is copied out under the lock, so the caller runs it without holding the
        // mutex. An unknown name gives an empty Factory.
        return found == factories.end() ? MPOAuthAuthenticationMethod::Factory() : found->second;
    }
};

ClassRegistry& registry()
{
    return processWide<ClassRegistry>();
}

// The first configuration file found, parsed; nothing when there is none or it is not a JSON
// object (which the log tells).
std::optional<Dictionary> loadConfiguration()
{
    for (const std::string& path : MPOAuthAuthenticationMethod::configurationFilePaths()) {
        if (!fileExists(path))
            continue;
        Result<Data> bytes = readFile(path);
        // A file that exists but cannot be read or parsed ends the search; later paths are not
        // tried.
        if (!bytes) {
            log("MPOAuthAuthenticationMethod: cannot read " + path + ": " + bytes.error().toString());
            return std::nullopt;
        }
        std::optional<Value> parsed
            = JSONValue(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        if (!parsed || !parsed->dictionary()) {
            log("MPOAuthAuthenticationMethod: " + path + " is not a JSON object; using the default method");
            return std::nullopt;
        }
        return std::move(*parsed->dictionary());
    }
    return std::nullopt;
}

} // namespace

std::vector<std::string> MPOAuthAuthenticationMethod::configurationFilePaths()
{
    const std::string relative = appendingPathComponent(mainBundle().identifier, kMPOAuthConfigurationFileName);
    // The user's config directory comes first, then each data directory in list order. Each path
    // joins its directory with the bundle identifier and the configuration file name.
    std::vector<std::string> paths {appendingPathComponent(xdgDirectory("XDG_CONFIG_HOME", ".config"), relative)};
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    // An unset or empty XDG_DATA_DIRS falls back to the base-directory default list.
    std::string_view dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share/:/usr/share/";
    while (!dirs.empty()) {
        std::size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        // The last entry has no colon, so taking it empties the rest and ends the loop. "a::b"
        // yields an empty entry, which the check below drops.
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
        // Relative entries are invalid by the base-directory rules and are ignored.
        if (!dir.empty() && dir.front() == '/')
            paths.push_back(appendingPathComponent(dir, relative));
    }
    return paths;
}

MPOAuthAuthenticationMethod::ClassChoice MPOAuthAuthenticationMethod::authorizationMethodClassForURL(const URL& url)
{
    ClassChoice choice {kDefaultClassName, std::nullopt};
    std::optional<Dictionary> configuration = loadConfiguration();
    if (!configuration || configuration->empty())
        return choice;
    // Entries are tried in the dictionary's order, and only the first matching domain counts. Its
    // answer is final, even when it falls back to the default.
    for (const DictionaryEntry& domain : *configuration) {
        if (!domainMatches(url, domain.key))
            continue;
        const Dictionary* entry = domain.value.dictionary();
        if (!entry)
            return choice;
        const Value* methods = entry->find(kMPOAuthAuthenticationPreferredMethods);
        // A non-empty preferred-methods list names the class by its first element; a first element
        // that is not text keeps the default. That class's own sub-dictionary becomes the
        // configuration even when the class is unregistered. The name itself is taken only when a
        // factory exists for it.
        if (methods && methods->list() && !methods->list()->empty()) {
            std::optional<std::string_view> name = methods->list()->front().text();
            if (!name)
                return choice;
            const Value* classConfiguration = entry->find(*name);
            if (classConfiguration && classConfiguration->dictionary())
                choice.configuration = *classConfiguration->dictionary();
            if (registry().find(*name))
                choice.className = *name;
        } else {
            // Without a preference list, the whole domain entry becomes the default method's
            // configuration.
            choice.configuration = *entry;
        }
        return choice;
    }
    return choice;
}

void MPOAuthAuthenticationMethod::registerClass(std::string name, Factory factory)
{
    ClassRegistry& classes = registry();
    std::lock_guard lock(classes.mutex);
    classes.factories[std::move(name)] = std::move(factory);
}

std::shared_ptr<MPOAuthAuthenticationMethod> MPOAuthAuthenticationMethod::create(MPOAuthAPI& api, const URL& url)
{
    ClassChoice choice = authorizationMethodClassForURL(url);
    Factory factory = registry().find(choice.className);
    return factory(api, url, std::move(choice.configuration));
}

MPOAuthAuthenticationMethod::MPOAuthAuthenticationMethod(MPOAuthAPI& api, std::optional<URL> accessTokenURL)
    : api_(api)
    , accessTokenURL_(std::move(accessTokenURL))
{
}

MPOAuthAuthenticationMethod::~MPOAuthAuthenticationMethod() = default;

void MPOAuthAuthenticationMethod::authenticate()
{
    throw Exception(
        "Not Implemented", "All subclasses of MPOAuthAuthenticationMethod are required to implement -authenticate");
}

void MPOAuthAuthenticationMethod::setTokenRefreshInterval(std::chrono::duration<double> seconds)
{
    // Only the first positive interval starts a timer, which repeats. Later calls change nothing,
    // even with another interval.
    if (refreshTimer_ || seconds.count() <= 0)
        return;
    auto interval = std::chrono::duration_cast<EventLoop::Duration>(seconds);
    refreshTimer_ = EventLoop::current().addTimer(interval, true, [this] { refreshAccessToken(); });
}

void MPOAuthAuthenticationMethod::refreshAccessToken()
{
    // Without an access token URL there is nothing to refresh. The URL is sent as the request
    // target, so performMethod accepts it only if it has a path or a query.
    if (!accessTokenURL_)
        return;
    std::vector<MPURLRequestParameter> parameters;
    if (std::optional<std::string> handle = api_.credentials()->sessionHandle())
        parameters.emplace_back("oauth_session_handle", std::move(handle));
    // The refresh is a GET with an empty target, so its result reaches the store only through the
    // loader's reading of the response.
    api_.performMethod(std::nullopt, accessTokenURL_, std::move(parameters), MPOAuthAPITarget());
}

} // namespace vemo
