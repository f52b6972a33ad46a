/*
 * Sets up and owns one libcurl transfer. Begin turns the request and options into an easy handle
 * and adds it to the caller's multi handle, which then drives it. During the transfer libcurl
 * calls back with this object's pointer to collect the body and write the trace, so the object
 * must stay at its address until it is detached. Fail records a failure that comes from outside
 * libcurl, and the destructor detaches before it frees anything.
 */
#include "networklib/web/curlactiverequest.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "systemlib/appversion.h"
#include "systemlib/logger.h"

namespace {

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
    auto* active = static_cast<CurlActiveRequest*>(user);
    // The check below subtracts instead of adding, so it cannot overflow: the body never exceeds
    // the cap. With a cap of 100 and 90 bytes held, 10 more fit and 11 end the transfer.
    const size_t bytes = size * count;
    // The bytes arrive decoded: a small gzip answer may unpack to any size, so the cap is here.
    if (bytes > active->maxBodyBytes - active->body.size()) {
        active->bodyTooLarge = true;
        // Swapping with an empty string gives the memory back at once; clear() would normally keep
        // the capacity.
        std::string().swap(active->body);
        return 0;  // libcurl ends the transfer with a write error
    }
    active->body.append(data, bytes);
    return bytes;
}

bool Has(std::string_view text, const char* what) { return text.find(what) != std::string_view::npos; }

// Certificate chatter that says nothing about the request.
bool IsCertificateNoise(std::string_view text) {
    return (Has(text, "verification") && Has(text, "SKIPPED")) || (Has(text, "verify") && Has(text, "result")) ||
           (Has(text, "self") && Has(text, "signed")) || Has(text, "common name:") || Has(text, "expiration date");
}

int Trace(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* active = static_cast<CurlActiveRequest*>(user);
    std::string line;
    switch (type) {
        case CURLINFO_TEXT: {
            // libcurl does not zero-terminate trace data, so the size must go along.
            std::string_view text(data, size);
            if (IsCertificateNoise(text)) return 0;
            line.assign(text);
            break;
        }
        case CURLINFO_HEADER_IN:
            line = "Recv header: -->" + std::string(data, size) + "<--";
            break;
        case CURLINFO_HEADER_OUT:
            // Outgoing headers hold the bearer token, so they pass through the filter first. Body
            // and TLS data are logged by size alone.
            line = "Send header: -->" + HeadersForTrace(data, size) + "<--";
            break;
        case CURLINFO_DATA_IN:
            line = "Recv data: (" + std::to_string(size) + " bytes)";
            break;
        case CURLINFO_DATA_OUT:
            line = "Send data: (" + std::to_string(size) + " bytes)";
            break;
        case CURLINFO_SSL_DATA_IN:
            line = "Recv SSL data: (" + std::to_string(size) + " bytes)";
            break;
        case CURLINFO_SSL_DATA_OUT:
            line = "Send SSL data: (" + std::to_string(size) + " bytes)";
            break;
        default:
            return 0;
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[CURL] (%u): %s", active->id, line.c_str());
    return 0;
}

// The network settings name DNS servers, but Debian's libcurl resolves through the system and
// cannot take them: say so once and go on with the system's resolver.
std::atomic<bool> gDnsServersReported{false};

}  // namespace

std::string UrlHost(const std::string& url) {
    size_t start = url.find("//");
    start = start == std::string::npos ? 0 : start + 2;
    size_t end = url.find('/', start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string HeadersForTrace(const char* data, size_t size) {
    std::string_view block(data, size);
    std::string out;
    size_t pos = 0;
    while (pos < block.size()) {
        size_t end = block.find('\n', pos);
        // Moves past the line feed, so kept lines are copied unchanged; a last line without one
        // ends at the block's end.
        end = end == std::string_view::npos ? block.size() : end + 1;
        std::string_view line = block.substr(pos, end - pos);
        // 14 is the length of "authorization:". Shorter lines are kept without comparing, which
        // also stops the comparison from reading past the block. Case is ignored, as header names
        // may come in any.
        if (line.size() < 14 || strncasecmp(line.data(), "authorization:", 14) != 0) out.append(line);
        pos = end;
    }
    return out;
}

CurlActiveRequest::~CurlActiveRequest() {
    // The easy handle must leave the multi handle before its cleanup. The lists and the DNS share
    // go after it, because libcurl uses them in place for as long as the handle exists.
    Detach();
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
    if (dnsShare) curl_share_cleanup(dnsShare);
}

void CurlActiveRequest::Detach() {
    // The flag makes repeated calls harmless and covers a request that was never added.
    if (inMulti) curl_multi_remove_handle(multi, easy);
    inMulti = false;
}

void CurlActiveRequest::Fail(const char* reason) {
    done = true;
    succeeded = false;
    status = 0;
    std::snprintf(errorText, sizeof errorText, "%s", reason);
    // With no callback, or after a cancel, nobody is waiting, so the result counts as delivered.
    if (!request.callback || cancelled) delivered = true;
}

// Returns false when no handle could be made or added. Whatever was created by then stays in the
// members for the destructor to free.
bool CurlActiveRequest::Begin(CURLM* multiHandle, const CurlOptions& options) {
    multi = multiHandle;
    maxBodyBytes = options.maxAnswerBytes;
    errorText[0] = '\0';
    easy = curl_easy_init();
    if (!easy) return false;

    headers = curl_slist_append(headers, "Accept: application/json");
    if (!request.body.empty())
        headers = curl_slist_append(headers, request.form ? "Content-Type: application/x-www-form-urlencoded"
                                                          : "Content-Type: application/json");
    headers = curl_slist_append(headers, "charsets: utf-8");
    if (!request.bearerToken.empty())
        headers = curl_slist_append(headers, ("Authorization: Bearer " + request.bearerToken).c_str());

    // May be a local, since libcurl copies string options; the header list and the POST body are
    // not copied.
    const std::string userAgent = std::string("Gloamreach/") + AppVersion::GetVersion();
    // Lets code that gets a finished handle from the multi handle find its way back to this
    // object.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    // Keeps libcurl from using signals for time-outs, which matters in a program with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    if (!request.sharedDnsCache) {
        // A share of its own keeps this request's DNS entries apart from the multi handle's common
        // cache. If none can be made, the request goes on with the common one.
        dnsShare = curl_share_init();
        if (dnsShare) {
            curl_share_setopt(dnsShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_easy_setopt(easy, CURLOPT_SHARE, dnsShare);
        }
    }
    for (const std::string& entry : options.resolve) resolve = curl_slist_append(resolve, entry.c_str());
    if (!request.resolveEntry.empty()) resolve = curl_slist_append(resolve, request.resolveEntry.c_str());
    if (resolve) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve);
    if (!request.body.empty()) {
        // Without a size libcurl would measure the body up to its first zero byte. It keeps only
        // the pointer, so request.body must not change while the transfer runs.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.c_str());
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connectTimeout));
    // Together with the next option this aborts a transfer that stays below 5 bytes per second for
    // lowSpeedTime seconds.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 5L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.lowSpeedTime));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(request.totalTimeout));
    // Sets TLS 1.2 as the lowest version, not the only one.
    if (request.url.compare(0, 6, "https:") == 0) curl_easy_setopt(easy, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    // This checks the certificate chain and the next option the host name; one without the other
    // would not prove who is answering.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options.caFile.c_str());
    if (!options.dnsServers.empty()) {
        CURLcode rc = curl_easy_setopt(easy, CURLOPT_DNS_SERVERS, options.dnsServers.c_str());
        // exchange lets only the first refusal in the process write the warning; the request
        // itself goes on.
        if (rc != CURLE_OK && !gDnsServersReported.exchange(true))
            LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL,
                "Custom DNS servers cannot be used (%s); the system's resolver answers instead",
                curl_easy_strerror(rc));
    }
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &AppendBody);
    if (options.debugLog) {
        curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &Trace);
        curl_easy_setopt(easy, CURLOPT_DEBUGDATA, this);
        curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    }
    // Comes last, so the handle is fully configured before the multi handle can start it. On
    // failure inMulti stays false and Detach skips the removal.
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) return false;
    inMulti = true;
    return true;
}
