// The mail spool: one file per submitted mail, in a host directory.
//
// A mail is stored as NNNNNNNN.msg, holding the 8316-byte MailRecord as
// received, beside NNNNNNNN.key with its 38-byte MailKey. The number is
// chosen by the host (one above the highest in the spool), never from the
// mail's contents. A spool of many mails is not listed for every mail: the
// host follows the names made and removed in it (inotify), so that a mail
// costs no listing of a spool that holds thousands.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "bbslink/bbs_records.h"

// Stores one mail; creates the spool directory when missing. True only once
// the mail is durable: both files written and committed, and the spool
// directory (and a spool directory just created, in its parent) committed
// after them. Returns false, with a message on standard error giving the
// reason of the call that failed, and leaves no half-stored mail behind,
// when it cannot be written. *path gets the path of the stored record.
bool spool_store(const std::string& spool, const uint8_t record[MAIL_RECORD_SIZE],
                 const uint8_t key[MAIL_KEY_SIZE], std::string* path);

// One mail, readably: its file name, addressee, sender, subject, file, date
// and time, and body.
void spool_print(FILE* out, const std::string& name, const uint8_t record[MAIL_RECORD_SIZE]);

// Lists every stored mail of the spool in number order; returns the number
// listed, or -1 when the spool cannot be read.
int spool_list(const std::string& spool, FILE* out);
