#include "orbmail/mail_body.h"

#include <string>

std::string mail_body(const NotificationFacts& f) {
  std::string body;
  body += "\rUser: ";
  body += f.user;
  body += "\rCD ROM: ";
  body += f.base_name;
  body += "\rArea: ";
  body += std::to_string(f.lib);
  body += "\rFile: ";
  body += f.file;
  body += "\rPlease rename ";
  body += f.copy_name;
  body += " -> ";
  body += f.file;
  body += " after downloading\rDescription:\r";
  if (body.size() > MAIL_BODY_MAX) body.resize(MAIL_BODY_MAX);
  body += f.description.substr(0, MAIL_BODY_MAX - body.size());
  return body;
}
