// TIcon: an icon image known by its handle. The handle belongs to whoever
// made it (the resource module for loaded icons); TIcon never destroys it.
#pragma once

#include "platform/classes/classes.h"

class TIcon : public TObject {
 public:
  HICON Handle() const { return FHandle; }
  // Takes Value as the new image and raises OnChange, even when the handle
  // is the one already held: the caller says the image is new.
  void SetHandle(HICON Value);

  // True while the icon has no image (handle 0).
  bool Empty() const { return FHandle == 0; }

  // Copies Source's image; a null Source empties this icon. Raises OnChange.
  void Assign(const TIcon* Source);

  // Raised after every change of image, with the icon as Sender.
  TNotifyEvent OnChange;

 private:
  void Changed();

  HICON FHandle = 0;
};
