// The mail that tells a user that the ordered file waits in the temporary
// directory, submitted through the BBS's mail service.
#pragma once

#include <cstdint>
#include <string_view>

#include "bbslink/bbs_records.h"
#include "orbmail/mail_body.h"

// Fills the mail record and its key: the record zeroed, the addressee (and
// the key's name, NUL-padded) the user name cut to 32 bytes, the sender the
// node user's name, the subject "CD File: %s" with the file name, the file
// name field the copy name, the date and time stamp of dt, the word after the
// time 1, and the body of mail_body. The key's first two words stay 0.
void compose_notification(const NotificationFacts& facts, std::string_view sender,
                          const DateTime& dt, MailRecord* mail, MailKey* key);

// The BBS's result word for a mail it has stored; any other word means the
// mail was not stored.
constexpr uint16_t MAIL_ACCEPTED = 0;

// Composes the mail with the current date and time and hands it to the BBS;
// returns the BBS's result word when the BBS has taken the request. When the
// BBS goes away before it answers, the task ends inside the call (the task
// library's "link lost"), so a caller sees only a stored mail or a refused
// one.
uint16_t send_notification(const NotificationFacts& facts);
