// A BBS in a scratch directory for the mailer's reliability tests, run with
// the real programs: volscribe builds the catalogue, the stand-in BBS
// (vantrel) queues requests and runs orbmail as the task of its node.
//
// Layout under root: cdrom.cfg, CAT/ (catalogue of the CD RELCD, drive F:),
// disc/ (the CD: area 5 in UTILS with the files A0.ZIP ... A7.ZIP), temp/
// (the BBS's temporary directory) and spool/ (the mails the BBS took).
// request.dat, request.new and cd.num lie in root.
//
// Every request is queued with a user name of its own (u1, u2, ...), so
// that a mail and a line of request.dat say which request they are.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

constexpr int MAILER_FILES = 8;
constexpr int MAILER_AREA = 5;

struct StoredMail {
  std::string addressee;  // up to its NUL or the field's 32 bytes
  std::string subject;
  std::string copy_name;  // the file name field
  std::string body;       // up to its NUL
  std::string file;       // host path of its .msg
};

// What became of the requests queued so far.
struct RequestCount {
  int queued = 0;      // requests ever queued
  int served = 0;      // exactly one mail with a sound copy
  int waiting = 0;     // still a line of request.dat, no mail
  int lost = 0;        // neither
  int duplicated = 0;  // more than one mail, or a mail and still queued
  int bad_copies = 0;  // a mail whose copy is missing or not the file
  std::vector<std::string> problems;
  std::vector<int> served_ids;  // the requests counted as served
};

struct MailerBbs {
  std::string root;

  // Makes the scratch BBS and builds the catalogue; empty root on failure,
  // with the reason in *error.
  bool make(std::string* error);
  void remove();

  // The file name and bytes of disc file i.
  static std::string file_name(int i);
  std::string file_bytes(int i) const;

  std::string path(const std::string& relative) const { return root + "/" + relative; }

  // vantrel request RELCD 5 <file> u<id>; returns its status.
  int queue(int id, int file) const;

  // The argv of one pass: the operator chooses the CD, then q. task_env
  // items are set for orbmail alone (through env), not for the BBS.
  std::vector<std::string> pass_argv(const std::vector<std::string>& task_env = {},
                                     const std::string& mailer = "") const;
  std::vector<std::string> env() const;  // the disc in drive F:

  std::vector<StoredMail> mails() const;

  // The copies in temp/ that no mail names, by copy name, each as the number
  // of the disc file whose bytes it holds (-1: none, a copy that is not whole).
  std::map<std::string, int> unmailed_copies() const;

  // Hands the mails of the requests to their users and lets them fetch
  // their copies: the mails' spool files and the copies are removed, as a
  // BBS delivering them would.
  void deliver(const std::vector<int>& ids) const;

  // Counts the requests u1 .. u<queued> against the mails and request.dat.
  RequestCount count(int queued, const std::map<int, int>& file_of) const;

  // Counts only the requests of file_of (id -> file), as a check while
  // requests are still being queued: request.dat is read before the spool,
  // so a request served meanwhile is seen at least once, never lost. One in
  // the middle of its pass (mailed, still queued) counts as served twice.
  RequestCount count_known(const std::map<int, int>& file_of) const;

 private:
  RequestCount count_ids(const std::vector<int>& ids, const std::map<int, int>& file_of) const;
};
