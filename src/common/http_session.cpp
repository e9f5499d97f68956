#include "common/http_session.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>

#include <curl/curl.h>
#include <fmt/format.h>

#include "common/no_destructor.hpp"
#include "common/numbers.hpp"
#include "common/stop_signal.hpp"
#include "common/text.hpp"

namespace quillmont {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds::rep MAX_TIMEOUT_MS = 2'147'483'647;

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlListPtr = std::unique_ptr<curl_slist, CurlListDeleter>;

void ensure_curl_global_init() {
    static NoDestructor<std::once_flag> once;
    std::call_once(*once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Loopback never goes through a proxy: a proxy cannot reach this computer's own services,
// and a proxy set for the browser must not divert a local miner simulator. Other hosts keep
// whatever the environment says.
std::string no_proxy_list() {
    std::string from_env;
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            from_env = trim(value);
            break;
        }
    }
    if (from_env == "*") return from_env;
    std::string list = "localhost,127.0.0.1,::1";
    if (!from_env.empty()) list = from_env + "," + list;
    return list;
}

// What the callbacks see of one transfer.
struct Transfer {
    std::string body;
    bool reply_begun = false;  // a header line (the status line first) has arrived
    bool body_too_large = false;
    SteadyClock::time_point last_activity = SteadyClock::now();
    curl_off_t downloaded = 0;
    curl_off_t uploaded = 0;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (transfer->body.size() + length > HttpSession::MAX_BODY_BYTES) {
        transfer->body_too_large = true;
        return 0;  // makes libcurl fail the transfer
    }
    transfer->body.append(data, length);
    transfer->last_activity = SteadyClock::now();
    return length;
}

size_t on_header(char*, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    transfer->last_activity = SteadyClock::now();
    transfer->reply_begun = true;
    return size * count;
}

// The failures that leave a request without any answer, as long as no reply has begun: a
// peer that said something else (not HTTP, a TLS refusal, a broken reply) has answered.
bool unanswered_failure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING: return true;
        default: return false;
    }
}

int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(user);
    if (downloaded != transfer->downloaded || uploaded != transfer->uploaded) {
        transfer->downloaded = downloaded;
        transfer->uploaded = uploaded;
        transfer->last_activity = SteadyClock::now();
    }
    return 0;
}

}  // namespace

struct HttpSession::Handles {
    std::unique_ptr<CURLM, CurlMultiDeleter> multi;
    std::unique_ptr<CURL, CurlEasyDeleter> easy;
};

HttpSession::HttpSession() : handles_(std::make_unique<Handles>()) {
    ensure_curl_global_init();
    handles_->multi.reset(curl_multi_init());
    handles_->easy.reset(curl_easy_init());
    if (!handles_->multi || !handles_->easy) {
        throw std::runtime_error("could not create an HTTP session");
    }
}

HttpSession::~HttpSession() = default;

HttpResponse HttpSession::perform(const HttpRequest& request) {
    CURL* easy = handles_->easy.get();
    CURLM* multi = handles_->multi.get();
    // A reset forgets every option of the previous request (credentials above all) but keeps
    // the open connection for reuse.
    curl_easy_reset(easy);

    Transfer transfer;
    char error_buffer[CURL_ERROR_SIZE] = {};
    CurlListPtr headers;
    // The handle must not keep pointing at this call's error buffer, body record and header
    // list once they are gone: libcurl may still touch them until the options are reset.
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() {
            curl_multi_remove_handle(multi, easy);
            curl_easy_reset(easy);
        }
    } detach{multi, easy};
    const std::string method = ascii_upper(request.method);
    const std::string no_proxy = no_proxy_list();
    // libcurl takes a long (32 bits on some systems) and the idle check below works in
    // nanoseconds: a longer time-out would overflow into an instant failure, so it becomes
    // the longest one both can carry (about 24 days).
    const long timeout_ms =
        static_cast<long>(std::clamp<std::chrono::milliseconds::rep>(request.timeout.count(), 1, MAX_TIMEOUT_MS));

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, request.ca_file->string().c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

    const auto add_header = [&headers](const char* line) {
        curl_slist* grown = curl_slist_append(headers.get(), line);
        if (grown == nullptr) throw std::bad_alloc();
        static_cast<void>(headers.release());
        headers.reset(grown);
    };
    add_header("Accept: application/json");
    // Without this, libcurl waits up to a second for a "100 Continue" before sending a
    // larger body, which small firmware servers never send.
    add_header("Expect:");
    if (request.json_body) add_header("Content-Type: application/json");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

    if (method == "GET" && !request.json_body) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        const std::string& body = request.json_body ? *request.json_body : std::string();
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
    if (request.basic_auth) {
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(easy, CURLOPT_USERNAME, request.basic_auth->username.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, request.basic_auth->password.c_str());
    }

    const auto stopped = [&request] { return request.stop && request.stop->raised(); };
    if (stopped()) throw ExchangeStopped();
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        throw HttpTransportError("could not start the HTTP request");
    }

    // The multi loop lets this session enforce the time-out per wait for data (and for the
    // connection) beside the limit on the whole exchange.
    const auto timeout = std::chrono::milliseconds(timeout_ms);
    const auto exchange_limit = std::chrono::milliseconds(std::clamp<std::chrono::milliseconds::rep>(
        request.exchange_limit
            ? request.exchange_limit->count()
            : std::min<std::chrono::milliseconds::rep>(MAX_TIMEOUT_MS,
                                                       timeout.count() * HttpSession::EXCHANGE_TIMEOUT_FACTOR),
        1, MAX_TIMEOUT_MS));
    curl_off_t connect_time = 0;
    curl_off_t pretransfer_time = 0;
    const SteadyClock::time_point exchange_end = SteadyClock::now() + exchange_limit;
    transfer.last_activity = SteadyClock::now();
    for (;;) {
        int running = 0;
        CURLMcode code = curl_multi_perform(multi, &running);
        if (code != CURLM_OK) throw HttpTransportError(curl_multi_strerror(code));
        if (running == 0) break;
        // Each pass waits a tenth of a second at most, so a stop is seen that soon.
        if (stopped()) throw ExchangeStopped();

        curl_off_t value = 0;
        if (curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &value) == CURLE_OK && value != connect_time) {
            connect_time = value;
            transfer.last_activity = SteadyClock::now();
        }
        if (curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &value) == CURLE_OK && value != pretransfer_time) {
            pretransfer_time = value;
            transfer.last_activity = SteadyClock::now();
        }
        const SteadyClock::time_point now = SteadyClock::now();
        if (now >= exchange_end) {
            const double seconds = static_cast<double>(exchange_limit.count()) / 1000.0;
            if (transfer.reply_begun) {
                throw HttpTransportError(fmt::format("exchange took longer than {} s: reply incomplete",
                                                     format_general(seconds)),
                                         false, true);
            }
            throw HttpTransportError(fmt::format("timed out: no reply within {} s", format_general(seconds)), true);
        }
        const auto idle = now - transfer.last_activity;
        if (idle >= timeout) {
            const double seconds = static_cast<double>(timeout.count()) / 1000.0;
            if (transfer.reply_begun) {
                throw HttpTransportError(fmt::format("timed out after {} s: reply incomplete", format_general(seconds)),
                                         false, true);
            }
            throw HttpTransportError(fmt::format("timed out: no data for {} seconds", format_general(seconds)), true);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::min<SteadyClock::duration>(timeout - idle, exchange_end - now));
        const int wait_ms = static_cast<int>(std::clamp<long long>(left.count(), 1, 100));
        code = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
        if (code != CURLM_OK) throw HttpTransportError(curl_multi_strerror(code));
    }

    CURLcode result = CURLE_OK;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
            result = message->data.result;
        }
    }
    if (transfer.body_too_large) {
        throw HttpTransportError(fmt::format("reply body larger than {} bytes", HttpSession::MAX_BODY_BYTES));
    }
    if (result != CURLE_OK) {
        std::string text =
            error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(result));
        // The peer closed before the end it announced (a length, the last chunk): what came
        // is half a reply.
        const bool cut = transfer.reply_begun && result == CURLE_PARTIAL_FILE;
        if (cut) text += ": reply incomplete";
        throw HttpTransportError(text, !transfer.reply_begun && unanswered_failure(result), cut);
    }
    HttpResponse response;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(transfer.body);
    return response;
}

}  // namespace quillmont
