// The state of one request, filled step by step by the entry point and the
// dispatcher and handed to every action: the data file's contents, the
// response, the settings, the sign-on and the platform facilities.
#ifndef VELTRO_REQUEST_REQUEST_H_
#define VELTRO_REQUEST_REQUEST_H_

#include <memory>
#include <string>
#include <string_view>

#include "cgi/cgi.h"
#include "db/db.h"
#include "platform/platform.h"

namespace veltro {

class MailClient;  // mail/mail.h

// The gateway's own settings file, beside the executable. MAXOUTPUTBYTES and
// MAXCPUSECONDS bound one request's response and processor time (BoundSetting).
// VELTROSTYLE, where set, names a style sheet for the pages the gateway writes.
// REQUIRECONFINEMENT=Yes makes a run the kernel cannot confine an error (9022).
struct GatewaySettings {
  std::string VELTRONAME, VELTROPATH, VELTROLOGO, VELTROICON, VELTROSTYLE, DBDATAROOT, SMTPHOST,
      SMTPPORT, MAXOUTPUTBYTES, MAXCPUSECONDS, REQUIRECONFINEMENT;
};

// The four fields every request needs, and what follows from them.
struct RequestParameters {
  std::string ACTION, DBPATH, DBTYPE, DBNAME;
  std::string DatabaseRoot;  // DBDATAROOT followed by DBPATH

  // Where the request's database lies, for its engine to find.
  db::DatabaseLocation Location() const { return {DatabaseRoot, DBNAME, DBTYPE}; }
};

// A database's settings file.
struct DatabaseSettings {
  std::string DBName, DBAName, WaveName;
  bool PublicAccess = false, Status = false, TabularReportAllowed = false,
       InternalQueryAllowed = false, RecordAddAllowed = false, RecordDeleteAllowed = false,
       RecordEditAllowed = false, DBAccessBeep = false;
};

struct Request {
  CgiData cgi;
  ResponseOutput* out = nullptr;
  GatewaySettings gateway;
  RequestParameters params;
  DatabaseSettings database;
  std::unique_ptr<db::Engine> engine;  // the engine of DBTYPE
  db::Workspace* workspace = nullptr;

  Clock* clock = nullptr;
  StatusCaption* caption = nullptr;
  SoundPlayer* sound = nullptr;
  MailClient* mail = nullptr;

  // FormFieldValue on this request's form.
  std::string Field(std::string_view name) const { return FormFieldValue(cgi.form, name); }
  void Line(std::string_view text) { out->WriteOutputLine(text); }
  void Caption(const std::string& text) {
    if (caption != nullptr) caption->SetCaption(text);
  }
};

}  // namespace veltro

#endif  // VELTRO_REQUEST_REQUEST_H_
