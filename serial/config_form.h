// The configuration dialog "Configurar": the serial port and its line
// settings, loaded from the store when the dialog is made and, on "&Ok",
// handed to the reader and stored.
#pragma once

#include "platform/forms/forms.h"

// The dialog's form and its thirteen controls, in declaration order; the
// back ends draw the dialog from this table.
const TFormTable& TForm1Table();

class TForm1 : public TForm {
 public:
  // Builds the controls and runs FormCreate. A failure while loading the
  // settings is shown in the application's error box, and the dialog is
  // still made, with empty boxes.
  explicit TForm1(TComponent* AOwner);

  TLabel* Label1;
  TLabel* Label2;
  TComboBox* cbPort;
  TComboBox* cbSpeed;
  TLabel* Label3;
  TComboBox* cbParity;
  TLabel* Label4;
  TComboBox* cbData;
  TLabel* Label5;
  TComboBox* cbStop;
  TComboBox* cbFlow;
  TLabel* Label6;
  TButton* Button1;

  // "&Ok": the boxes become a TPortSettings, which goes to the reader, then
  // to the store, and the dialog closes with mrOk. A box with no selection
  // gives ComPort 0, Parity or FlowControl -1, and BaudRate 9600, DataBits 8
  // or StopBits 1. A failure to store leaves the dialog open.
  void Button1Click(TObject* Sender);
  // Selects in each box what the store holds; a value not in a box's list
  // leaves that box with no selection.
  void FormCreate(TObject* Sender);
};
