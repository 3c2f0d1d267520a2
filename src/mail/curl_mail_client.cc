#include "mail/curl_mail_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "mail/mail_wire.h"
#include "platform/shared_library.h"

namespace veltro {
namespace {

// The few libcurl entry points the client uses, looked up once.
struct CurlApi {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLM* (*multi_init)();
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int, int*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  CURLMcode (*multi_cleanup)(CURLM*);
};

bool BindCurl(const SharedLibrary& library, CurlApi* api) {
  return library.Bind("curl_global_init", &api->global_init) &&
         library.Bind("curl_easy_init", &api->easy_init) &&
         library.Bind("curl_easy_setopt", &api->easy_setopt) &&
         library.Bind("curl_easy_cleanup", &api->easy_cleanup) &&
         library.Bind("curl_easy_strerror", &api->easy_strerror) &&
         library.Bind("curl_slist_append", &api->slist_append) &&
         library.Bind("curl_slist_free_all", &api->slist_free_all) &&
         library.Bind("curl_multi_init", &api->multi_init) &&
         library.Bind("curl_multi_add_handle", &api->multi_add_handle) &&
         library.Bind("curl_multi_remove_handle", &api->multi_remove_handle) &&
         library.Bind("curl_multi_perform", &api->multi_perform) &&
         library.Bind("curl_multi_poll", &api->multi_poll) &&
         library.Bind("curl_multi_info_read", &api->multi_info_read) &&
         library.Bind("curl_multi_cleanup", &api->multi_cleanup) &&
         api->global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

// Null when libcurl or one of its functions cannot be found. The library
// stays loaded for the rest of the process.
const CurlApi* LoadCurl() {
  static LazyLibrary<CurlApi> library("libcurl.so.4", BindCurl);
  return library.Get();
}

bool IsPort(const std::string& port) {
  if (port.empty() || port.size() > 5) return false;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  int number = std::stoi(port);
  return number > 0 && number < 65536;
}

// A host the URL can carry as it stands: a name or an address, nothing that
// would add a user, a path or a second port.
bool IsHost(const std::string& host) {
  return !host.empty() && host.find_first_of("/\\?#@ \t\r\n") == std::string::npos;
}

std::string AngleAddress(const std::string& address) { return "<" + address + ">"; }

}  // namespace

// One running send: the handles and what the read callback serves.
struct CurlMailClient::Transfer {
  const CurlApi* api = nullptr;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* recipients = nullptr;
  std::string url, sender, wire;
  std::string refusal;  // the server's last 4xx or 5xx reply line, for the log
  char error_text[CURL_ERROR_SIZE] = {};
  size_t header_size = 0;  // headers and the empty line
  size_t offset = 0;
  bool headers_reported = false, data_reported = false;
  CurlMailClient* client = nullptr;

  ~Transfer() {
    if (multi != nullptr && easy != nullptr) api->multi_remove_handle(multi, easy);
    if (easy != nullptr) api->easy_cleanup(easy);
    if (multi != nullptr) api->multi_cleanup(multi);
    if (recipients != nullptr) api->slist_free_all(recipients);
  }

  // libcurl's read callback: serves the wire text and notes when the
  // headers and then the data start to go out. Queues only, never throws.
  static size_t Read(char* buffer, size_t size, size_t count, void* data) {
    auto* self = static_cast<Transfer*>(data);
    size_t n = std::min(size * count, self->wire.size() - self->offset);
    if (n == 0) return 0;
    if (!self->headers_reported) {
      self->headers_reported = true;
      self->client->Queue({Event::kState, kDocSendingHeaders, ""});
    }
    if (!self->data_reported && self->offset + n > self->header_size) {
      self->data_reported = true;
      self->client->Queue({Event::kState, kDocSendingData, ""});
    }
    std::memcpy(buffer, self->wire.data() + self->offset, n);
    self->offset += n;
    return n;
  }

  // libcurl hands SMTP's reply lines to the header callback. The refusal is
  // kept: the reply to QUIT comes after it.
  static size_t Reply(char* buffer, size_t size, size_t count, void* data) {
    auto* self = static_cast<Transfer*>(data);
    std::string line(buffer, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty() && (line[0] == '4' || line[0] == '5')) self->refusal = line.substr(0, 512);
    return size * count;
  }

  // What the log says of a failed send: libcurl's reason and the server's
  // refusal, when it sent one.
  std::string Failure(CURLcode result) const {
    std::string text = error_text[0] != '\0' ? error_text : api->easy_strerror(result);
    if (!refusal.empty()) text += "; the server replied \"" + refusal + "\"";
    return text;
  }
};

CurlMailClient::CurlMailClient() = default;
CurlMailClient::~CurlMailClient() = default;

void CurlMailClient::SendDoc(const MailDocument& document, MailEvents& events) {
  EndTransfer();
  pending_.clear();
  events_ = &events;

  if (!IsHost(document.host) || !IsPort(document.port)) {
    Queue({Event::kError, 0, "no valid SMTP host and port"});
    return;
  }
  auto transfer = std::make_unique<Transfer>();
  transfer->client = this;
  transfer->sender = EnvelopeSender(document.headers);
  std::vector<std::string> recipients = EnvelopeRecipients(document.headers);
  if (transfer->sender.empty() || recipients.empty()) {
    Queue({Event::kError, 0, "no sender or no recipient"});
    return;
  }
  transfer->api = LoadCurl();
  if (transfer->api == nullptr) {
    Queue({Event::kError, 0, "libcurl.so.4 cannot be loaded"});
    return;
  }
  const CurlApi& api = *transfer->api;
  transfer->wire = WireMessage(document.headers, "");
  transfer->header_size = transfer->wire.size();
  transfer->wire = WireMessage(document.headers, document.body);
  bool bracketed = document.host.find(':') != std::string::npos && document.host.front() != '[';
  transfer->url =
      "smtp://" + (bracketed ? "[" + document.host + "]" : document.host) + ":" + document.port;
  transfer->sender = AngleAddress(transfer->sender);
  for (const std::string& recipient : recipients) {
    transfer->recipients = api.slist_append(transfer->recipients, AngleAddress(recipient).c_str());
  }
  transfer->multi = api.multi_init();
  transfer->easy = api.easy_init();
  if (transfer->multi == nullptr || transfer->easy == nullptr || transfer->recipients == nullptr) {
    Queue({Event::kError, 0, "libcurl could not start the send"});
    return;
  }
  CURL* easy = transfer->easy;
  api.easy_setopt(easy, CURLOPT_URL, transfer->url.c_str());
  api.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "smtp");
  api.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // The gateway takes no settings from its environment: no *_proxy variable.
  api.easy_setopt(easy, CURLOPT_PROXY, "");
  api.easy_setopt(easy, CURLOPT_MAIL_FROM, transfer->sender.c_str());
  api.easy_setopt(easy, CURLOPT_MAIL_RCPT, transfer->recipients);
  api.easy_setopt(easy, CURLOPT_UPLOAD, 1L);
  api.easy_setopt(easy, CURLOPT_READFUNCTION, &Transfer::Read);
  api.easy_setopt(easy, CURLOPT_READDATA, transfer.get());
  api.easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::Reply);
  api.easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
  api.easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_text);
  if (api.multi_add_handle(transfer->multi, easy) != CURLM_OK) {
    Queue({Event::kError, 0, "libcurl could not start the send"});
    return;
  }
  transfer_ = std::move(transfer);
  Queue({Event::kState, kDocSendStart, ""});
}

void CurlMailClient::ProcessEvents(double max_seconds) {
  if (transfer_ != nullptr && pending_.empty()) {
    const CurlApi& api = *transfer_->api;
    int running = 0;
    api.multi_perform(transfer_->multi, &running);
    if (running > 0 && pending_.empty()) {
      int wait_ms = static_cast<int>(std::max(0.0, max_seconds) * 1000);
      api.multi_poll(transfer_->multi, nullptr, 0, wait_ms, nullptr);
      api.multi_perform(transfer_->multi, &running);
    }
    int left = 0;
    while (CURLMsg* message = api.multi_info_read(transfer_->multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURLcode result = message->data.result;
      if (result == CURLE_OK) {
        Queue({Event::kState, kDocSendComplete, ""});
      } else if (result == CURLE_OPERATION_TIMEDOUT) {
        Queue({Event::kTimeout, 0, ""});
      } else {
        Queue({Event::kError, 0, transfer_->Failure(result)});
      }
      EndTransfer();
      break;
    }
  }
  Deliver();
}

void CurlMailClient::Deliver() {
  // Handlers may throw (a failed page write); what is left stays queued.
  while (!pending_.empty() && events_ != nullptr) {
    Event event = std::move(pending_.front());
    pending_.pop_front();
    switch (event.kind) {
      case Event::kState: events_->OnDocumentState(event.state); break;
      case Event::kError: events_->OnError(event.description); break;
      case Event::kTimeout: events_->OnTimeout(); break;
    }
  }
}

void CurlMailClient::EndTransfer() { transfer_.reset(); }

MailClient& DefaultMailClient() {
  static CurlMailClient client;
  return client;
}

}  // namespace veltro
