#include "orbmail/notification.h"

#include <cstring>
#include <string>

#include "bbstask/date_now.h"
#include "bbstask/task.h"

namespace {

// Copies at most the field's width; shorter text leaves the rest zero.
void put_field(char* field, std::size_t width, std::string_view text) {
  std::memcpy(field, text.data(), text.size() < width ? text.size() : width);
}

}  // namespace

void compose_notification(const NotificationFacts& facts, std::string_view sender,
                          const DateTime& dt, MailRecord* mail, MailKey* key) {
  std::memset(key, 0, sizeof *key);
  key->length = static_cast<uint16_t>(MAIL_RECORD_SIZE);
  put_field(key->name, sizeof key->name, facts.user);

  std::memset(mail, 0, sizeof *mail);
  put_field(mail->addressee, sizeof mail->addressee, facts.user);
  mail->kind = 1;
  // The sender is cut to its field as the addressee is: a name of 32
  // characters or more fills all 32 bytes, with no NUL. The subject (at most
  // "CD File: " and 19 characters) and the copy name always leave room for
  // their NUL.
  put_field(mail->sender, sizeof mail->sender, sender);
  const std::string subject = "CD File: " + std::string(facts.file);
  put_field(mail->subject, sizeof mail->subject - 1, subject);
  put_field(mail->file_name, sizeof mail->file_name - 1, facts.copy_name);
  const std::string body = mail_body(facts);
  put_field(mail->body, sizeof mail->body - 1, body);
  mail->date = dt.day_number;
  mail->time = dt.time_word;
}

uint16_t send_notification(const NotificationFacts& facts) {
  char sender[MAIL_NAME_SIZE + 1];  // the whole field and a NUL
  task_user_name(sender, sizeof sender);
  DateTime dt;
  date_now(&dt);
  MailRecord mail;
  MailKey key;
  compose_notification(facts, sender, dt, &mail, &key);
  return task_send_mail(mail, key);
}
