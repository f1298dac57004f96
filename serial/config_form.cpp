/*
 * Describes the dialog as a table of controls, builds the form from that table, and carries the
 * serial settings between its boxes and TPortSettings. The constructor looks each control up by
 * its name in the table, binds the events and then runs DoCreate, which leads to FormCreate and
 * the stored values. Button1Click makes the reverse trip, to the reader and then the store. Both
 * directions must treat a box the same way, as an item position or as the number in its text.
 */
#include "serial/config_form.h"

#include "platform/runtime/runtime.h"
#include "serial/port_settings.h"
#include "serial/reader.h"

namespace {

// A control's kind, name, place and size in the form's client area, and its
// place in the tab order (-1: none).
TControlRow Placed(TControlKind Kind, const char* Name, int Left, int Top, int Width, int Height,
                   int TabOrder) {
  TControlRow Row;
  Row.Kind = Kind;
  Row.Name = Name;
  Row.Left = Left;
  Row.Top = Top;
  Row.Width = Width;
  Row.Height = Height;
  Row.TabOrder = TabOrder;
  return Row;
}

TControlRow Label(const char* Name, int Left, int Top, int Width, const char* Caption) {
  TControlRow Row = Placed(TControlKind::Label, Name, Left, Top, Width, 13, -1);
  Row.Caption = Caption;
  Row.FontStyle = TFontStyles{fsBold};
  return Row;
}

// csDropDownList lets the user pick an item but not type one, so the box's text is either one of
// Items or empty.
TControlRow Combo(const char* Name, int Left, int Top, int Width, int TabOrder, std::vector<std::string> Items) {
  TControlRow Row = Placed(TControlKind::ComboBox, Name, Left, Top, Width, 21, TabOrder);
  Row.Items = std::move(Items);
  Row.Style = csDropDownList;
  Row.ItemHeight = 13;
  return Row;
}

TControlRow Button(const char* Name, int Left, int Top, int Width, int TabOrder, const char* Caption) {
  TControlRow Row = Placed(TControlKind::Button, Name, Left, Top, Width, 21, TabOrder);
  Row.Caption = Caption;
  Row.Default = true;
  return Row;
}

TFormTable MakeTable() {
  TFormTable T;
  T.Form.Caption = "Configurar";
  T.Form.BorderStyle = bsDialog;
  T.Form.BorderIcons = TBorderIcons{};
  T.Form.Position = poScreenCenter;
  T.Form.ClientWidth = 214;
  T.Form.ClientHeight = 130;
  T.Form.Color = clBtnFace;
  // A negative height is the character height in pixels without the internal leading: 8 points at
  // 96 pixels per inch is 8 * 96 / 72, about 11.
  T.Form.Font = TFontDesc{"MS Sans Serif", -11, TFontStyles{}, clWindowText, DEFAULT_CHARSET};
  T.Form.PixelsPerInch = 96;
  T.Form.TextHeight = 13;
  // The names must match those the TForm1 constructor asks for. Item order matters for cbPort,
  // cbParity and cbFlow, whose item position is what gets stored; the other boxes go by their
  // text.
  T.Controls = {
      Label("Label1", 8, 12, 31, "Porta"),
      Label("Label2", 8, 36, 61, "Baud Rate"),
      Combo("cbPort", 80, 8, 57, 0, {"Com 1", "Com 2", "Com 3", "Com 4", "Com 5", "Com 6", "Com 7", "Com 8", "Com 9"}),
      Combo("cbSpeed", 80, 32, 57, 1, {"1200", "2400", "4800", "9600", "19200"}),
      Label("Label3", 8, 60, 33, "Parity"),
      Combo("cbParity", 80, 56, 57, 2, {"None", "Odd", "Even", "Mark", "Space"}),
      Label("Label4", 8, 84, 53, "Data Bits"),
      Combo("cbData", 80, 80, 33, 3, {"8", "7"}),
      Label("Label5", 120, 84, 52, "Stop Bits"),
      Combo("cbStop", 176, 80, 33, 4, {"1", "2"}),
      Combo("cbFlow", 80, 104, 81, 5, {"None", "Sofware", "Hardware"}),
      Label("Label6", 8, 108, 71, "Flow Control"),
      Button("Button1", 168, 104, 43, 6, "&Ok"),
  };
  return T;
}

}  // namespace

// Built on the first call and kept for the rest of the run, so the reference stays valid for every
// form made from it.
const TFormTable& TForm1Table() {
  static const TFormTable Table = MakeTable();
  return Table;
}

TForm1::TForm1(TComponent* AOwner)
    : TForm(AOwner, TForm1Table()),
      Label1(Control<TLabel>("Label1")),
      Label2(Control<TLabel>("Label2")),
      cbPort(Control<TComboBox>("cbPort")),
      cbSpeed(Control<TComboBox>("cbSpeed")),
      Label3(Control<TLabel>("Label3")),
      cbParity(Control<TComboBox>("cbParity")),
      Label4(Control<TLabel>("Label4")),
      cbData(Control<TComboBox>("cbData")),
      Label5(Control<TLabel>("Label5")),
      cbStop(Control<TComboBox>("cbStop")),
      cbFlow(Control<TComboBox>("cbFlow")),
      Label6(Control<TLabel>("Label6")),
      Button1(Control<TButton>("Button1")) {
  SetName("Form1");
  // Must be bound before DoCreate below, or the boxes would not be filled.
  OnCreate = TNotifyEvent::Bind<&TForm1::FormCreate>(this);
  Button1->OnClick = TNotifyEvent::Bind<&TForm1::Button1Click>(this);
  DoCreate();
}

void TForm1::FormCreate(TObject* /*Sender*/) {
  TPortSettings Settings = LoadPortSettings();
  // ComPort 1 is the first item; any value without an item selects nothing.
  cbPort->SetItemIndex(Settings.ComPort >= 1 ? Settings.ComPort - 1 : -1);
  // Set by text because the position is not the value: in cbData, 8 is item 0 and 7 is item 1.
  cbSpeed->SetText(IntToStr(Settings.BaudRate));
  cbParity->SetItemIndex(Settings.Parity);
  cbData->SetText(IntToStr(Settings.DataBits));
  cbStop->SetText(IntToStr(Settings.StopBits));
  cbFlow->SetItemIndex(Settings.FlowControl);
}

void TForm1::Button1Click(TObject* /*Sender*/) {
  TPortSettings Settings;
  // The inverse of FormCreate: "Com 3" is item 2 and gives 3, and no selection, -1, gives 0.
  Settings.ComPort = cbPort->ItemIndex() + 1;
  Settings.BaudRate = StrToIntDef(cbSpeed->Text(), 9600);
  Settings.Parity = cbParity->ItemIndex();
  Settings.DataBits = StrToIntDef(cbData->Text(), 8);
  Settings.StopBits = StrToIntDef(cbStop->Text(), 1);
  Settings.FlowControl = cbFlow->ItemIndex();
  // The reader first: a failing save below still leaves it with the new
  // values. A reader that ended because its port did not open starts again
  // with them.
  ReaderSetParamsOrRestart(Settings);
  SavePortSettings(Settings);
  SetModalResult(mrOk);
}
