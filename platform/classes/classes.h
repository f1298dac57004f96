// The root of the class library: TObject, the component model (owner and
// owned components, designing state, after-loading hook, removal
// notifications), small sets, and events as (code, object) pairs.
//
// Property conventions: a property with logic behind it is read with Name()
// and written with SetName(); events are public fields named On..., since
// assigning one runs nothing. Everything here belongs to the main thread.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/types/wintypes.h"

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

// A set of up to eight enumeration members held as one byte: member n is
// bit 1 << n, so sets with a fixed bit layout can be declared by ordering
// their enumeration.
template <typename E>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> Members) {
    for (E M : Members) FBits |= Bit(M);
  }
  static constexpr TSet FromBits(BYTE Bits) {
    TSet S;
    S.FBits = Bits;
    return S;
  }

  constexpr BYTE Bits() const { return FBits; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr bool Contains(E M) const { return (FBits & Bit(M)) != 0; }
  constexpr TSet operator+(E M) const { return FromBits(static_cast<BYTE>(FBits | Bit(M))); }
  constexpr TSet operator-(E M) const { return FromBits(static_cast<BYTE>(FBits & ~Bit(M))); }
  constexpr TSet& operator+=(E M) { return *this = *this + M; }
  constexpr TSet& operator-=(E M) { return *this = *this - M; }
  friend constexpr bool operator==(TSet, TSet) = default;

 private:
  static constexpr BYTE Bit(E M) { return static_cast<BYTE>(1u << static_cast<unsigned>(M)); }
  BYTE FBits = 0;
};

// An event: the code to run and the object it runs for. Unassigned while
// Code is null. Bind a method with TNotifyEvent::Bind<&TMine::Handler>(Mine);
// a plain function taking the object pointer first fits too, which is what
// tests use with capture-less lambdas.
template <typename... Args>
struct TMethod {
  using TCode = void (*)(void* Data, Args... Params);
  TCode Code = nullptr;
  void* Data = nullptr;

  bool Assigned() const { return Code != nullptr; }
  void operator()(Args... Params) const { Code(Data, Params...); }
  friend bool operator==(const TMethod&, const TMethod&) = default;

  template <auto Method, typename T>
  static TMethod Bind(T* Object) {
    return {[](void* Self, Args... Params) { (static_cast<T*>(Self)->*Method)(Params...); }, Object};
  }
};

enum TMouseButton : BYTE { mbLeft = 0, mbRight = 1, mbMiddle = 2 };

// Bit layout: Shift 0x01, Alt 0x02, Ctrl 0x04, Left 0x08, Right 0x10,
// Middle 0x20, Double 0x40.
enum TShiftStateMember : BYTE { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateMember>;
static_assert(sizeof(TShiftState) == 1);
static_assert(TShiftState{ssDouble}.Bits() == 0x40 && TShiftState{ssCtrl}.Bits() == 0x04);

// Sender first, always the object that raises the event. X and Y are
// screen coordinates of the mouse pointer.
using TNotifyEvent = TMethod<TObject*>;
using TMouseEvent = TMethod<TObject*, TMouseButton, TShiftState, int, int>;
using TMouseMoveEvent = TMethod<TObject*, TShiftState, int, int>;

enum TOperation : BYTE { opInsert, opRemove };

enum TComponentStateMember : BYTE { csLoading, csDesigning, csDestroying };
using TComponentState = TSet<TComponentStateMember>;

// A component is freed with its owner: the owner's destruction frees the
// components it owns, the last inserted first. A component freed on its own
// leaves its owner's list first.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  // Raises Exception for an index outside 0..ComponentCount()-1.
  TComponent* Components(int Index) const;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value) { FName = Value; }

  TComponentState ComponentState() const { return FComponentState; }
  // Set only while a component lives in a visual designer; never at run
  // time. Public so that tests can put a component into that state.
  void SetDesigning(bool Value);

  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);

  // Asks that this component's Notification(AComponent, opRemove) runs when
  // AComponent is destroyed, and the other way round, so that neither keeps
  // a reference to the other once it is gone.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // After-loading hook: run once the component's stored properties have been
  // read. Overrides call the base first.
  virtual void Loaded();

  // Told of a component inserted into or removed from this one's owner (or
  // into this one), and of the destruction of a component that asked for
  // it through FreeNotification. Overrides call the base first.
  virtual void Notification(TComponent* AComponent, TOperation Operation);

 private:
  void NotifyOwned(TComponent* AComponent, TOperation Operation);

  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  std::string FName;
  TComponentState FComponentState;
};
