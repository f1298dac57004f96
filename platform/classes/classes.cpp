/*
 * Maintains two kinds of link between components: ownership, and mutual free notification.
 * Insertions and removals are announced through Notification, which passes them on to the owned
 * components. Destruction settles the free notifications first, then frees the owned components,
 * and leaves its own owner last.
 */
#include "platform/classes/classes.h"

#include <algorithm>

#include "platform/runtime/runtime.h"

namespace {

void Erase(std::vector<TComponent*>& List, TComponent* Item) {
  List.erase(std::remove(List.begin(), List.end(), Item), List.end());
}

}  // namespace

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  FComponentState += csDestroying;
  // Tell every component that holds a reference to this one. Each is taken
  // off the list before it is told, since its handler may free others.
  while (!FFreeNotifies.empty()) {
    TComponent* Other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    // Drops the return link too, so Other's own destruction can't reach this dead component.
    Erase(Other->FFreeNotifies, this);
    Other->Notification(this, opRemove);
  }
  while (!FComponents.empty()) {
    TComponent* Owned = FComponents.back();
    FComponents.pop_back();
    // With no owner set, Owned's destructor skips RemoveComponent and so never touches the list
    // being emptied here.
    Owned->FOwner = nullptr;
    delete Owned;
  }
  // An owner also linked by FreeNotification was already told above and is told again here, so
  // opRemove handlers must tolerate repeats.
  if (FOwner) FOwner->RemoveComponent(this);
}

TComponent* TComponent::Components(int Index) const {
  if (Index < 0 || Index >= ComponentCount())
    throw Exception("List index out of bounds (" + IntToStr(Index) + ")");
  return FComponents[static_cast<std::size_t>(Index)];
}

void TComponent::SetDesigning(bool Value) {
  if (Value)
    FComponentState += csDesigning;
  else
    FComponentState -= csDesigning;
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->FOwner == this) return;
  if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->FOwner != this) return;
  // Sent while AComponent is still listed and owned, so it hears of its own removal too.
  Notification(AComponent, opRemove);
  Erase(FComponents, AComponent);
  AComponent->FOwner = nullptr;
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  // Each side is checked separately, so asking twice still leaves one entry in each list.
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
    FFreeNotifies.push_back(AComponent);
  if (std::find(AComponent->FFreeNotifies.begin(), AComponent->FFreeNotifies.end(), this) ==
      AComponent->FFreeNotifies.end())
    AComponent->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  Erase(FFreeNotifies, AComponent);
  Erase(AComponent->FFreeNotifies, this);
}

void TComponent::Loaded() { FComponentState -= csLoading; }

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  // Merely leaving an owner also ends free notification between the component and whoever is told.
  if (Operation == opRemove && AComponent) RemoveFreeNotification(AComponent);
  NotifyOwned(AComponent, Operation);
}

void TComponent::NotifyOwned(TComponent* AComponent, TOperation Operation) {
  // A copy: a handler may insert or free components of this owner.
  std::vector<TComponent*> Owned = FComponents;
  for (TComponent* C : Owned) {
    // Compares pointers without following them: if A's handler frees B, B is skipped and C is
    // still told.
    if (std::find(FComponents.begin(), FComponents.end(), C) != FComponents.end())
      C->Notification(AComponent, Operation);
  }
}
