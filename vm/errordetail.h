// errordetail.h - the detail of an error the machine raises (the kinds of a wrong
// operator's operands), handed to the host, which shows it on the report's line after the
// message. Without a host hook the detail is dropped.
#ifndef LV_VM_ERRORDETAIL_H
#define LV_VM_ERRORDETAIL_H

// The host's receiver of details (null: none); installed by the runtime at start-up.
void SetVMErrorDetailHook(void (*hook)(int code, const char *text));
// Hands text to the hook as the detail of code, the error about to be raised.
void SetVMErrorDetail(int code, const char *text);

#endif
