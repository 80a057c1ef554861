/* The progress dialog's resource identifiers, shared by GRNstub.rc and the
   loader's code (plain defines: the resource compiler reads this file too). */
#pragma once
#define GRN_STUB_DIALOG 101
#define GRN_STUB_PROGRESS 1001
#define GRN_STUB_TEXT 1002
