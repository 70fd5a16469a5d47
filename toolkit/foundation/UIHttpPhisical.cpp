/*
 * Sends the HTTP requests declared in the header through the shared NSHttpClient and turns each
 * reply into a UIHttpResponse passed to onHttpResponse. Each send method fills an NSHttpRequest
 * with URL, type, headers, owner key and a completion callback, then hands it to the client. Text
 * requests and uploads go to the front of the queue when httpUrgent is set; downloads never do.
 * The completion callbacks convert the client's response, and downloads replace the body with a
 * JSON record of the saved file. The destructor cancels everything keyed by httpOwner, because
 * every callback captures a raw this.
 */
#include "toolkit/foundation/UIHttpPhisical.h"

#include "toolkit/foundation/NSFiles.h"
#include "toolkit/foundation/NSJson.h"

// Multipart forms are built with curl_formadd (the form travels with the
// request); libcurl marks that interface as superseded, not removed.
#define CURL_DISABLE_DEPRECATION 1
#include <curl/curl.h>

#include <cstring>

namespace NSUI {

namespace {

// Indexed by a six-bit group (0..63) to give the Base64 character.
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kJsonContentType[] = "Content-Type: application/json; charset=utf-8";

// The extra header replaces the JSON Content-Type instead of adding to it, so a caller that passes
// its own Content-Type line never sends two. Uploads pass false so a multipart form gets no JSON
// label.
void addHeaders(NSHttpRequest* request, const std::string& credential, const std::string& extraHeader,
                bool jsonByDefault)
{
    if (!credential.empty())
        request->headers.push_back("Authorization: Basic " + base64Encode(credential.data(),
                                                                          static_cast<uint32_t>(credential.size())));
    if (!extraHeader.empty())
        request->headers.push_back(extraHeader);
    else if (jsonByDefault)
        request->headers.push_back(kJsonContentType);
}

// The text up to its first zero byte.
std::string cText(const std::string& s) { return std::string(s.c_str()); }

} // namespace

// Three bytes become four characters: "Man" is 0x4D616E, split into 19,22,5,46, giving "TWFu". A
// two-byte tail "Ma" gives "TWE=" and a one-byte tail "M" gives "TQ==". An empty input gives "".
std::string base64Encode(const void* data, uint32_t length)
{
    const auto* in = static_cast<const unsigned char*>(data);
    std::string out;
    // Four characters per started group of three: a length of 4 reserves (4+2)/3*4 = 8.
    out.reserve((static_cast<size_t>(length) + 2) / 3 * 4);
    uint32_t i = 0;
    // Written as i + 2 < length rather than i < length - 2, because the unsigned subtraction would
    // wrap for lengths 0 and 1.
    for (; i + 2 < length; i += 3) {
        const uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    // One or two bytes are left over here; missing bytes count as zero bits.
    if (i < length) {
        uint32_t v = in[i] << 16;
        if (i + 1 < length)
            v |= in[i + 1] << 8;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        // A third character only when two bytes remain; otherwise that slot is padding too.
        out += (i + 1 < length) ? kBase64Alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// ---------------------------------------------------------------------------
// UIHttpResponse

UIHttpResponse* UIHttpResponse::create()
{
    auto* r = new UIHttpResponse();
    r->init();
    r->autorelease();
    return r;
}

bool UIHttpResponse::init()
{
    // Puts the same defaults as the member initializers back in place; a tag of "-1" marks a
    // response whose request carried no tag.
    tag = "-1";
    succeeded = false;
    responseCode = -1;
    body.clear();
    return true;
}

UIHttpResponse* UIHttpResponse::createWithResponse(NSHttpClient* client, NSHttpResponse* response)
{
    if (!client || !response)
        return nullptr;
    UIHttpResponse* r = create();
    // Without a request the tag keeps the "-1" set by init.
    if (response->request)
        r->tag = cText(response->request->tag);
    r->succeeded = response->succeeded;
    r->responseCode = response->responseCode;
    // A received body wins; only an empty one falls back to the client's error text, cut at its
    // first zero byte.
    if (!response->responseData.empty())
        r->body.assign(response->responseData.begin(), response->responseData.end());
    else
        r->body = cText(response->errorText);
    return r;
}

// ---------------------------------------------------------------------------
// UIHttpPhisical

UIHttpPhisical::~UIHttpPhisical()
{
    // getInstanceIfExists keeps teardown from creating a client just to cancel. Cancelling here
    // stops callbacks from reaching this destroyed object.
    if (NSHttpClient* client = NSHttpClient::getInstanceIfExists())
        client->cancelRequestsForOwner(httpOwner);
}

void UIHttpPhisical::sendTextRequest(int type, const std::string& url, const std::string& body,
                                     const std::string& tag, const std::string& credential,
                                     const std::string& extraHeader)
{
    auto* request = new NSHttpRequest();
    request->url = cText(url);
    request->requestType = type;
    // Captures a raw this; it is only safe because the destructor cancels every request under
    // httpOwner.
    request->callback = [this](NSHttpClient* c, NSHttpResponse* r) { onRequestCompleted(c, r); };
    // httpOwner must already be set by the subclass; with the default null, the destructor cancels
    // under a null key.
    request->owner = httpOwner;
    addHeaders(request, credential, extraHeader, true);
    request->requestData.assign(body.begin(), body.end());
    request->tag = cText(tag);
    if (httpUrgent)
        NSHttpClient::getInstance()->sendFirst(request);
    else
        NSHttpClient::getInstance()->send(request);
    // Balances the new above; this method does not touch the request again.
    request->release();
}

void UIHttpPhisical::doHttpGet(std::string url, std::string body, std::string tag, std::string credential,
                               std::string extraHeader)
{
    sendTextRequest(NSHttpRequest::kGet, url, body, tag, credential, extraHeader);
}

void UIHttpPhisical::doHttpPost(std::string url, std::string body, std::string tag, std::string credential,
                                std::string extraHeader)
{
    sendTextRequest(NSHttpRequest::kPost, url, body, tag, credential, extraHeader);
}

void UIHttpPhisical::doHttpDelete(std::string url, std::string body, std::string tag, std::string credential,
                                  std::string extraHeader)
{
    sendTextRequest(NSHttpRequest::kDelete, url, body, tag, credential, extraHeader);
}

void UIHttpPhisical::doHttpPut(std::string url, std::string body, std::string tag, std::string credential,
                               std::string extraHeader)
{
    sendTextRequest(NSHttpRequest::kPut, url, body, tag, credential, extraHeader);
}

// Goes through the virtual doHttpGet, so a subclass that overrides doHttpGet also changes what
// httpGet sends. The same holds for the other three verbs.
void UIHttpPhisical::httpGet(std::string url, std::string body, std::string tag, std::string credential,
                             std::string extraHeader)
{
    doHttpGet(url, body, tag, credential, extraHeader);
}

void UIHttpPhisical::httpPut(std::string url, std::string body, std::string tag, std::string credential,
                             std::string extraHeader)
{
    doHttpPut(url, body, tag, credential, extraHeader);
}

void UIHttpPhisical::httpPost(std::string url, std::string body, std::string tag, std::string credential,
                              std::string extraHeader)
{
    doHttpPost(url, body, tag, credential, extraHeader);
}

void UIHttpPhisical::httpDelete(std::string url, std::string body, std::string tag, std::string credential,
                                std::string extraHeader)
{
    doHttpDelete(url, body, tag, credential, extraHeader);
}

void UIHttpPhisical::httpUpload(std::string fieldName, std::string uploadInfo, std::string filePath,
                                std::string contentType, std::string tag, std::string url, std::string credential,
                                std::string extraHeader)
{
    auto* request = new NSHttpRequest();
    request->url = cText(url);
    request->requestType = NSHttpRequest::kForm;
    // The file part comes first under fieldName, then the "uploadInfo" text field, matching the
    // order the header documents.
    curl_formadd(&request->formFirst, &request->formLast, CURLFORM_COPYNAME, fieldName.c_str(), CURLFORM_FILE,
                 filePath.c_str(), CURLFORM_CONTENTTYPE, contentType.c_str(), CURLFORM_END);
    curl_formadd(&request->formFirst, &request->formLast, CURLFORM_COPYNAME, "uploadInfo", CURLFORM_COPYCONTENTS,
                 uploadInfo.c_str(), CURLFORM_END);
    request->callback = [this](NSHttpClient* c, NSHttpResponse* r) { onUploadCompleted(c, r); };
    request->owner = httpOwner;
    addHeaders(request, credential, extraHeader, false);
    request->tag = cText(tag);
    // Uploads follow the same urgency rule as text requests.
    if (httpUrgent)
        NSHttpClient::getInstance()->sendFirst(request);
    else
        NSHttpClient::getInstance()->send(request);
    request->release();
}

void UIHttpPhisical::httpDownload(std::string url, std::string body, std::string localPath, std::string tag,
                                  bool /*unused*/, std::string credential, std::string extraHeader)
{
    auto* request = new NSHttpRequest();
    request->url = cText(url);
    request->requestType = NSHttpRequest::kDownload;
    request->callback = [this](NSHttpClient* c, NSHttpResponse* r) { onDownloadCompleted(c, r); };
    request->owner = httpOwner;
    addHeaders(request, credential, extraHeader, true);
    request->requestData.assign(body.begin(), body.end());
    // Create the file's folder; a bare file name has none to create.
    if (localPath.find_first_of("/\\") != std::string::npos) {
        const std::string folder = getDirectoryPath(localPath);
        auto* files = cocos2d::FileUtils::getInstance();
        if (!folder.empty() && !files->isDirectoryExist(folder))
            files->createDirectory(folder);
    }
    request->tag = cText(tag);
    request->downloadPath = localPath;
    // Always queued normally, whatever httpUrgent says.
    NSHttpClient::getInstance()->send(request);
    request->release();
}

void UIHttpPhisical::onUploadCompleted(NSHttpClient* client, NSHttpResponse* response)
{
    // Uploads are reported exactly like text requests; the two handlers are separate only so a
    // subclass can override one of them.
    if (UIHttpResponse* r = UIHttpResponse::createWithResponse(client, response))
        onHttpResponse(r);
}

void UIHttpPhisical::onRequestCompleted(NSHttpClient* client, NSHttpResponse* response)
{
    if (UIHttpResponse* r = UIHttpResponse::createWithResponse(client, response))
        onHttpResponse(r);
}

void UIHttpPhisical::onDownloadCompleted(NSHttpClient* client, NSHttpResponse* response)
{
    UIHttpResponse* r = UIHttpResponse::createWithResponse(client, response);
    if (!r)
        return;
    // The received data or error text is dropped. A failed download reports an empty body, so only
    // succeeded and responseCode tell why.
    r->body.clear();
    // Any status other than 200, even another 2xx, leaves the body empty. The file size is
    // narrowed to int.
    if (response->succeeded && response->responseCode == 200) {
        const std::string& path = response->request->downloadPath;
        UIJson::setJsonString(r->body, "localFile", path);
        UIJson::setJsonInt(r->body, "fileSize",
                           static_cast<int>(cocos2d::FileUtils::getInstance()->getFileSize(path)));
    }
    onHttpResponse(r);
}

} // namespace NSUI
