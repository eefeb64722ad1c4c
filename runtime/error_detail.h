// error_detail.h - what a command knows of where in its input an error arose ("column 3 of
// the text: ..."), for the final report: it shows the detail on a line after the message,
// behind the failing command's name, when the run ends with that code.
//
// Used on the script thread, as the rest of the error state.
#ifndef LV_RUNTIME_ERROR_DETAIL_H
#define LV_RUNTIME_ERROR_DETAIL_H

// The detail of code; the last call stands, a code of 0 or an empty text clears it, and so
// does SetErrorStringArg (a detail goes with the argument set before it).
void SetErrorDetail(int code, const char *text);
// The detail set for code, or null.
const char *GetErrorDetail(int code);
// A detail of the script machine's own (a wrong operator's operands): the report shows it
// without a command's name before it, as no command failed.
void SetMachineErrorDetail(int code, const char *text);
bool IsMachineErrorDetail();

#endif
