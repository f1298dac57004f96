#include "app/tray_presence.h"

#include <memory>

#include "platform/classes/graphics.h"
#include "platform/classes/menus.h"
#include "platform/kernel/kernel.h"
#include "platform/messages/messages.h"
#include "platform/resources/resources.h"
#include "serial/config_form.h"
#include "tray/zttray.h"

TZtTrayIcon* TrayIcon = nullptr;
TTrayRecvEvent* TrayEvents = nullptr;
TForm1* Form1 = nullptr;

void TTrayRecvEvent::ConfigurarClick(TObject* /*Sender*/) {
  // Each opening makes a new dialog, so it shows what is stored now. It is
  // released once closed: a driver that runs for months would otherwise
  // gather one hidden dialog per opening.
  auto Dialog = std::make_unique<TForm1>(nullptr);
  TForm1* Previous = Form1;
  Form1 = Dialog.get();
  struct Forget {
    TForm1*& Slot;
    TForm1* Mine;
    TForm1* Previous;
    ~Forget() {
      if (Slot == Mine) Slot = Previous;
    }
  } Guard{Form1, Dialog.get(), Previous};
  Dialog->ShowModal();
}

void TTrayRecvEvent::DesativarClick(TObject* /*Sender*/) { PostQuitMessage(0); }

namespace {

void AddCommand(TPopupMenu* Menu, const char* Caption, TNotifyEvent OnClick) {
  auto* Item = new TMenuItem(Menu);
  Item->SetCaption(Caption);
  Item->OnClick = OnClick;
  Menu->Items()->Add(Item);
}

}  // namespace

void TraySetUp() {
  TrayIcon = new TZtTrayIcon(nullptr);
  TrayEvents = new TTrayRecvEvent;
  auto* Menu = new TPopupMenu(TrayIcon);
  AddCommand(Menu, "Configurar", TNotifyEvent::Bind<&TTrayRecvEvent::ConfigurarClick>(TrayEvents));
  AddCommand(Menu, "-", TNotifyEvent{});
  AddCommand(Menu, "Desativar", TNotifyEvent::Bind<&TTrayRecvEvent::DesativarClick>(TrayEvents));
  TrayIcon->SetPopupMenu(Menu);
  // The icon is active from its construction, so this puts it into the
  // notification area, still with an empty tip.
  TrayIcon->Icon()->SetHandle(LoadIconA(GetModuleHandleA(nullptr), "MAINICON"));
  TrayIcon->SetHint(TrayHint);
  TrayIcon->SetActive(true);
  TrayIcon->OnDblClick = TNotifyEvent::Bind<&TTrayRecvEvent::ConfigurarClick>(TrayEvents);
}

void TrayTearDown() {
  // The popup menu and its items go with the icon that owns them.
  delete TrayIcon;
  TrayIcon = nullptr;
  delete TrayEvents;
  TrayEvents = nullptr;
}
