// Hands a prepared mail to the desktop's mail program.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace NSUI {

// Opens a new mail in the user's mail program through `xdg-email` (found on
// PATH, started without a shell) with the subject, body and attachment given;
// empty ones are left out. The status texts are what the callers understand:
//   ""             the mail was handed over (the program started);
//   "not support"  there is no hand-off: xdg-email is missing or could not be
//                  started, or the attachment is not a readable file.
// Does not wait for the mail program.
std::string sendMail(const std::string& subject = "", const std::string& body = "",
                     const std::string& attachment = "");

// The same with any number of attachments, one "--attach" each, in order; an
// unreadable one makes the whole hand-off "not support".
std::string sendMail(const std::string& subject, const std::string& body,
                     const std::vector<std::string>& attachments);

// How a started hand-off ended: true when xdg-email exited with status 0,
// false for any other status (3: no mail program is set up) or a signal.
using MailEnded = std::function<void(bool handedOver)>;

// The same, and `ended` is called once xdg-email has ended, on the thread
// that waits for it (never the caller's), only when the answer is "".
// xdg-email may run for as long as the mail program it opened: until then
// nothing is called.
std::string sendMail(const std::string& subject, const std::string& body,
                     const std::vector<std::string>& attachments, MailEnded ended);

}  // namespace NSUI
