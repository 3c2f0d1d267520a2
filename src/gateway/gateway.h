// Gateway control: the gateway's and the database's settings files, the
// request parameters, the sign-on to the engine, the dispatch on ACTION and
// DBACTION, and the stored query files.
#ifndef VELTRO_GATEWAY_GATEWAY_H_
#define VELTRO_GATEWAY_GATEWAY_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cgi/answer_format.h"
#include "request/request.h"

namespace veltro {

// The settings file beside the executable: its folder, "/", its name without
// extension, ".ini".
std::string GatewaySettingsPath(const std::string& executable_path);

// Reads the gateway settings from `lines`: each line that holds a key, in any
// case, sets it to the text after the line's first "=" (the whole line
// without one); a later line overrides an earlier one.
GatewaySettings ParseGatewaySettings(const std::vector<std::string>& lines);
// Reads the file at `path`; throws 9010 naming it when it cannot be opened.
GatewaySettings ReadGatewaySettings(const std::string& path);
// The whole number of a bound setting (MAXOUTPUTBYTES, MAXCPUSECONDS),
// blanks around it allowed, at most UINT64_MAX; `fallback` when the value is
// empty, zero or anything but decimal digits, so that a slip never lifts a
// bound.
uint64_t BoundSetting(const std::string& value, uint64_t fallback);

// ACTION, DBPATH, DBTYPE and DBNAME; throws 9000, 9003, 9002 (a type that
// no engine serves), 9001 in that order of checking.
RequestParameters ReadRequestParameters(const FormFieldTable& form,
                                        const GatewaySettings& settings);

DatabaseSettings ParseDatabaseSettings(const std::vector<std::string>& lines);
// Reads root + name + "/" + name + ".ini"; throws 9004 when it cannot be read.
DatabaseSettings ReadDatabaseSettings(const std::string& database_root,
                                      const std::string& database_name);

// Opens the request's workspace through request.engine; throws 9005, 9006,
// 9007 or 9008 (a secured database whose engine has no workgroups).
void SignOn(Request& request);

// The page that shows a statement instead of running it, title and
// statement escaped.
void WriteStatementPage(Request& request, const std::string& title, const std::string& statement);

// Serves the stored query named by QUERYNAME: runs it, shows its SQL, or
// shows the file as a query form. Gives true when it answered whole in JSON
// or CSV (a query that runs at once), so that no page footer follows.
bool ServeStoredQuery(Request& request);

// AddDBRecord, EditDBRecord or DeleteDBRecord (`action`) answered in
// `format` (JSON or CSV): each item of the form with what became of it.
// The actions' rights hold as for the page; no report file is rendered.
void RunRecordActionsForAnswer(Request& request, const std::string& action, AnswerFormat format);

// True when the form asks the gateway to add, edit or delete records or to
// send mail, read exactly as DispatchRequest reads it. Hosts refuse such
// requests from other sites' pages; everything else only reads.
bool RequestChangesData(const FormFieldTable& form);

// The whole road of one request after the intake. Errors pass to the caller.
// REQUIRES: request.cgi read, request.out open, the platform facilities set.
void DispatchRequest(Request& request, const std::string& settings_path);
// The same road with the gateway settings already read into request.gateway.
void DispatchRequest(Request& request);
// As above, calling `confine` once the request's parameters and database
// settings are read and its access sound started, before any engine opens
// anything: the last moment that still knows nothing more than the request.
void DispatchRequest(Request& request, const std::function<void(const Request&)>& confine);

}  // namespace veltro

#endif  // VELTRO_GATEWAY_GATEWAY_H_
