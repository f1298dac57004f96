/*
 * Both ways of replacing the icon's handle end in Changed, which raises OnChange.
 */
#include "platform/classes/graphics.h"

void TIcon::SetHandle(HICON Value) {
  FHandle = Value;
  Changed();
}

void TIcon::Assign(const TIcon* Source) {
  FHandle = Source ? Source->FHandle : 0;
  Changed();
}

void TIcon::Changed() {
  if (OnChange.Assigned()) OnChange(this);
}
