#pragma once
// Sets and selectors: the engine chooses modules by text key. A creator makes a module of one
// class; an ordered list of (key, creator) entries is a set.
//
// A selector holds one model per key, all built once at Initialise and kept alive, initialised
// and connected for the selector's whole life; it processes only the current one and exposes
// the choice as one discrete parameter whose states are the keys, plus links to the current
// model's parameters. A switch constructs nothing: it re-declares the links and re-wires the
// ports. Switches run on the audio thread between slices, under the engine's lock.
//
// The module set is the engine's root: it creates its children by key from the process graph
// its host holds, exposes their parameters as parameter_child and wires them as the graph says.

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/framework/EnvironmentVL2.h"
#include "engine/framework/Module.h"

namespace AudioEngine {

namespace ModuleSelectorDetails {

class ModuleCreatorBase {
 public:
  virtual ~ModuleCreatorBase() = default;
  // A new, not yet initialised module.
  virtual std::unique_ptr<Module> Create() const = 0;
};

template <class T>
class ModuleCreator : public ModuleCreatorBase {
 public:
  std::unique_ptr<Module> Create() const override { return std::make_unique<T>(); }
};

struct ModuleCreatorsTraits {
  using Value = ModuleCreatorBase;
};

}  // namespace ModuleSelectorDetails

// A set of keyed creators in registration order. Registering a key again replaces the earlier
// entry and moves it last. Concrete sets register in their constructor and may rename the
// selector's choice parameter.
class ModuleCreatorSet
    : public ModuleStructuredDetails::ModuleMap<ModuleSelectorDetails::ModuleCreatorsTraits> {
 public:
  explicit ModuleCreatorSet(std::string parameterName = "Model")
      : parameterName_(std::move(parameterName)) {}

  template <class T>
  void Register(const std::string& key) {
    Add(key, std::make_unique<ModuleSelectorDetails::ModuleCreator<T>>());
  }
  const std::string& ParameterName() const { return parameterName_; }

 private:
  std::string parameterName_;
};

// What the module host and the facade need of any selector, whatever its set.
class ModuleSelectorBase : public Module, public EnvironmentLocal {
 public:
  using Module::Module;
  virtual Module* GetCurrentModel() const = 0;
  virtual const std::string& ChoiceName() const = 0;
  // The models built at Initialise, in key order, and the one now running.
  virtual std::size_t BuiltModels() const = 0;
  virtual Module* BuiltModel(std::size_t index) const = 0;
  virtual std::size_t RunningIndex() const = 0;
  // True when the models declare different parameters, so a holder's links follow a switch.
  virtual bool ParametersFollowModel() const { return false; }

  // The selector holds a whole model: word of a non-finite value from inside it stops here, and
  // the model is brought back to rest when its slice is done.
  void StateNotFinite() override { restPending_ = true; }

 protected:
  // After the current model's slice: every frame of its outputs checked (a leaf model reports to
  // nobody else), and the model rested when they or anything inside it went non-finite.
  void RestIfNotFinite(Module& model) {
    if (!restPending_ && OutputsFinite(*this, EnvironmentLocal::CurrentFrames())) return;
    restPending_ = false;
    model.Rest();
  }

  bool restPending_ = false;
};

// A composite that links each parameter of each child as parameter name "_" child name, its
// non-uniform selector children through switched tables (the slot arrays). A holder above it
// may then link those selectors' models straight away, under the names the composite shows.
class SlotArrayLinks {
 public:
  virtual ~SlotArrayLinks() = default;
};

// A holder's links to the parameters of its non-uniform selector children, made at Initialise
// for every model of each, so that following a switch (on the audio thread) only moves
// existing entries between the holder's live table and per-model stores: nothing is allocated
// or freed. Links of model k target model k itself, so each carries its own model's range.
class SwitchedParameterLinks {
 public:
  using Parameters = ParameterHandler::Parameters;

  // Links the choice of `selector` under `childName` into `live` for good, and every model's
  // parameters into its own store, the running model's moved into `live`.
  void Add(ModuleSelectorBase& selector, const std::string& childName, Parameters& live) {
    const std::string choice = MakeLinkedName(childName, selector.ChoiceName());
    live.Insert(choice, std::make_unique<ParameterLinked>(
                            ParameterLinked(&selector, selector.ChoiceName(), choice, "")));
    Child& child = children_.emplace_back();
    child.selector = &selector;
    child.models.resize(selector.BuiltModels());
    for (std::size_t k = 0; k < child.models.size(); ++k) {
      Module* model = selector.BuiltModel(k);
      if (!model) continue;
      for (const auto& [name, parameter] : model->GetParameters()) {
        const std::string linkedName = MakeLinkedName(childName, name);
        ParameterBase* link = child.models[k].store->Insert(
            linkedName,
            std::make_unique<ParameterLinked>(ParameterLinked(model, name, linkedName, "")));
        child.models[k].names.emplace_back(linkedName, link);
      }
    }
    child.shown = selector.RunningIndex();
    if (child.shown < child.models.size()) live.Merge(*child.models[child.shown].store);
  }

  // Re-points `live` to every child's running model. False when no child had switched.
  bool Follow(Parameters& live) {
    bool moved = false;
    for (Child& child : children_) {
      const std::size_t running = child.selector->RunningIndex();
      if (running == child.shown || running >= child.models.size()) continue;
      if (child.shown < child.models.size()) {
        Model& old = child.models[child.shown];
        for (const auto& [name, link] : old.names) live.MoveTo(*old.store, name, link);
      }
      live.Merge(*child.models[running].store);
      child.shown = running;
      moved = true;
    }
    return moved;
  }

  void Clear() { children_.clear(); }

 private:
  struct Model {
    std::unique_ptr<Parameters> store = std::make_unique<Parameters>();
    // The links this model owns, wherever they are now, for moving them back out of `live`.
    std::vector<std::pair<std::string, const ParameterBase*>> names;
  };
  struct Child {
    ModuleSelectorBase* selector = nullptr;
    std::size_t shown = 0;
    std::vector<Model> models;
  };
  std::vector<Child> children_;
};

namespace ModuleSelectorDetails {

// Stands for the selector's one choice parameter inside each model's parameter table.
class ChoiceProxy : public ParameterBase {
 public:
  explicit ChoiceProxy(Parameter* choice) : choice_(choice) {}
  void SetValue(float value) override { choice_->SetValue(value); }
  const std::string& GetName() const override { return choice_->GetName(); }
  const std::string& GetDescription() const override { return choice_->GetDescription(); }
  float ComputedValue() const override { return choice_->GetValue(); }
  float GetMinimum() const override { return choice_->GetMinimum(); }
  float GetMaximum() const override { return choice_->GetMaximum(); }
  float GetDefault() const override { return choice_->GetDefault(); }
  const States& GetStates() const override { return choice_->GetStates(); }
  std::int32_t GetFlags() const override { return choice_->GetFlags(); }
  const ParameterBase* Resolved() const override { return choice_; }

 private:
  Parameter* choice_;
};

}  // namespace ModuleSelectorDetails

// Every table of links is built at Initialise, one per model, so a switch on the audio thread
// only moves an index and re-points ports: nothing is allocated or freed. Values carry across a
// switch by walking the old and the new table side by side in name order.
template <class Set>
class ModuleSelector : public ModuleSelectorBase {
 public:
  ModuleSelector() : ModuleSelector(ModuleInfo("ModuleSelector", "", 0)) {}
  explicit ModuleSelector(const ModuleInfo& info)
      : ModuleSelectorBase(info), parameterName_(set_.ParameterName()) {}
  // A prototype copy: kind record and keys, no models.
  ModuleSelector(const ModuleSelector& other)
      : ModuleSelectorBase(other.info_), parameterName_(set_.ParameterName()) {}
  ~ModuleSelector() override {
    current_ = nullptr;
    tables_.clear();
    models_.clear();
  }

  ParameterBase* FindParameter(std::string_view name) const override {
    return tables_.empty() ? parameters_.Find(name) : tables_[index_]->Find(name);
  }
  const Parameters& GetParameters() const override {
    return tables_.empty() ? parameters_ : *tables_[index_];
  }
  std::int32_t GetParameterCount() const override {
    return static_cast<std::int32_t>(GetParameters().Count());
  }

  // Switches on the stored value: a choice beyond either end is stored as that end and selects
  // it; a value with the same truncation as before changes and resets nothing.
  void SetParameter(std::string_view name, float value) override {
    if (name != parameterName_ || !choice_) {
      ParameterHandler::SetParameter(name, value);
      return;
    }
    const float before = std::trunc(choice_->GetValue());
    choice_->SetValue(value);
    const float after = std::trunc(choice_->GetValue());
    if (after != before && after >= 0.0f) SelectIndex(static_cast<std::size_t>(after));
  }

  void Initialise(Environment* environment) override {
    SetEnvironment(environment);
    BuildModels();
    current_ = models_.empty() ? nullptr : models_.front().get();
    index_ = 0;
    DeclareParameters();
    CreateInputs();
    CreateOutputs();
    ConnectModelInputs();
    ConnectModelOutputs();
    ResolvePorts();
    SelectProcess();
  }
  void Process() override {
    if (!current_) return;
    current_->Process();
    RestIfNotFinite(*current_);
  }
  void Connect() override {
    ConnectModelInputs();
    if (current_) current_->Connect();
    ConnectModelOutputs();
  }
  void ResolvePorts() override {
    for (const auto& [name, input] : inputs_) input->Resolve();
    if (current_) current_->ResolvePorts();
    for (const auto& [name, output] : outputs_) output->Resolve();
  }
  void BindPorts() override {
    if (current_) current_->BindPorts();
  }
  void Dump(std::ostream& stream, const std::string& prefix) override {
    DumpPorts(stream, prefix, true);
    if (current_) current_->Dump(stream, prefix + "_" + CurrentKey());
    DumpPorts(stream, prefix, false);
  }
  void SampleRateChanged() override {
    for (auto& model : models_) model->SampleRateChanged();
  }
  void Notify() override {
    for (auto& model : models_) model->Notify();
  }
  void Reset() override {
    if (current_) current_->Reset();
  }
  void Rest() override {
    if (current_) current_->Rest();
  }
  void CreateInputs() override {
    if (!current_) return;
    for (const auto& [name, input] : current_->GetInputs())
      AddInput(Port(input->GetName(), input->GetDescription()), name);
  }
  void CreateOutputs() override {
    if (!current_) return;
    for (const auto& [name, output] : current_->GetOutputs())
      AddOutputConnectable(
          OutputHierarchic(output.get(), output->GetName(), output->GetDescription()), name);
  }
  // The choice once, then one table per model: the choice and a link to each of its parameters.
  void DeclareParameters() override {
    if (!choice_) {
      ParameterBase::States states;
      for (const auto& entry : set_) states.Add(entry.name);
      const std::string first = set_.Empty() ? std::string() : set_.begin()->name;
      choice_ = std::make_unique<Parameter>(parameterName_, "", states, first, ChoiceFlags());
    }
    if (!tables_.empty()) return;
    for (const auto& model : models_) {
      auto table = std::make_unique<Parameters>();
      table->Insert(parameterName_,
                    std::make_unique<ModuleSelectorDetails::ChoiceProxy>(choice_.get()));
      for (const auto& [name, parameter] : model->GetParameters())
        table->Insert(name, std::make_unique<ParameterLinked>(ParameterLinked(model.get(), name)));
      tables_.push_back(std::move(table));
    }
  }
  void SelectProcess() override {}
  void SetEnvironment(Environment* environment) override { parent_ = environment; }

  Module* GetCurrentModel() const override { return current_; }
  const std::string& ChoiceName() const override { return parameterName_; }
  std::size_t BuiltModels() const override { return models_.size(); }
  Module* BuiltModel(std::size_t index) const override { return Model(index); }
  std::size_t RunningIndex() const override { return index_; }

  // Sets on the current model the values the model at `from` holds under the same names, in
  // name order; a name the current model lacks is skipped.
  virtual void CarryValues(std::size_t from) {
    if (from >= tables_.size() || from == index_) return;
    const Parameters& before = *tables_[from];
    const Parameters& after = *tables_[index_];
    auto a = before.begin();
    auto b = after.begin();
    while (a != before.end() && b != after.end()) {
      const int order = a->first.compare(b->first);
      if (order < 0) {
        ++a;
      } else if (order > 0) {
        ++b;
      } else {
        if (a->first != parameterName_) b->second->SetValue(a->second->GetValue());
        ++a;
        ++b;
      }
    }
  }
  virtual void SelectIndex(std::size_t index) {
    if (index >= models_.size()) return;
    const std::size_t previous = index_;
    index_ = index;
    current_ = models_[index].get();
    // Inside a transaction the host resets the whole root once at its end.
    if (parent_ && parent_->GetState() == 0) current_->Reset();
    CarryValues(previous);
    SelectProcess();
    Connect();
    ResolvePorts();
    BindPorts();
  }
  virtual void ConnectModelInputs() {
    if (!current_) return;
    std::size_t k = 0;
    for (const auto& [name, input] : current_->GetInputs()) {
      if (Input* own = inputs_.At(k++)) input->Connect(own);
    }
  }
  virtual void ConnectModelOutputs() {
    if (!current_) return;
    std::size_t k = 0;
    for (const auto& [name, output] : outputs_) {
      if (Output* model = current_->GetOutputs().At(k++)) output->Connect(model);
    }
  }
  virtual std::size_t ModelCount() const { return set_.Count(); }
  virtual std::int32_t ChoiceFlags() const { return 0; }
  // Every model is made here, never on a switch. A creator that throws leaves the selector
  // without that model and the exception goes to whoever builds the graph.
  virtual void BuildModels() {
    models_.reserve(set_.Count());
    for (const auto& entry : set_) {
      std::unique_ptr<Module> model = entry.object->Create();
      model->Initialise(this);
      model->ResetParameters();
      model->BindPorts();
      model->Connect();
      models_.push_back(std::move(model));
    }
  }

  std::string CurrentKey() const {
    const std::size_t index = choice_ ? static_cast<std::size_t>(choice_->GetValue()) : 0;
    std::size_t k = 0;
    for (const auto& entry : set_)
      if (k++ == index) return entry.name;
    return {};
  }
  const Set& GetSet() const { return set_; }
  Module* Model(std::size_t index) const {
    return index < models_.size() ? models_[index].get() : nullptr;
  }
  std::size_t CurrentIndex() const { return index_; }

 protected:
  Set set_;
  std::string parameterName_;
  Module* current_ = nullptr;
  std::size_t index_ = 0;
  std::unique_ptr<Parameter> choice_;
  std::vector<std::unique_ptr<Parameters>> tables_;
  std::vector<std::unique_ptr<Module>> models_;
};

// For sets whose models declare different parameters: values do not carry across a switch, the
// choice is applied at once by the change queue, and the holder relinks after a switch.
template <class Set>
class ModuleSelectorNotUniform : public ModuleSelector<Set> {
 public:
  using ModuleSelector<Set>::ModuleSelector;

  void CarryValues(std::size_t) override {}
  std::int32_t ChoiceFlags() const override { return 2; }
  bool ParametersFollowModel() const override { return true; }
  void SelectIndex(std::size_t index) override {
    ModuleSelector<Set>::SelectIndex(index);
    if (this->parent_) this->parent_->ParametersChanged();
  }
};

// The root: children by factory key from the host's process graph. It finds and sets its
// parameters plainly in its own table (no FindParameter or SetParameter of its own): the module
// host's change queue relies on that to remember lookups.
template <class Creators, class HostEnvironment = Vosk::VL2SPM::Engine::EnvironmentVL2>
class ModuleSet : public ModuleStructured {
 public:
  ModuleSet() : ModuleStructured(ModuleInfo("ModuleSet", "", 0)) {}
  ~ModuleSet() override {
    // Children before creators, as the host's teardown expects nothing else.
    children_.Clear();
  }

  // The root is initialised only by its host, through Attach.
  void Initialise(Environment*) override {}
  void Attach(HostEnvironment* host) {
    host_ = host;
    ModuleStructured::Initialise(host);
  }

  void BuildChildren() override {
    for (const auto& entry : Graph().modules) {
      const ModuleSelectorDetails::ModuleCreatorBase* creator = creators_.Find(entry.factoryKey);
      if (!creator) continue;  // a key the engine does not make
      children_.Add(entry.name, creator->Create());
    }
  }
  void DeclareParameters() override {
    for (const auto& entry : children_) {
      Module* child = entry.object.get();
      auto* selector = dynamic_cast<ModuleSelectorBase*>(child);
      if (selector && selector->ParametersFollowModel()) {
        switched_.Add(*selector, entry.name, parameters_);
      } else {
        LinkSlotsOf(*child, entry.name);
        LinkParametersOf(*child, entry.name);  // what the slots brought stays as it is
      }
      for (const auto& [key, block] : child->GetDataBlocks())
        AddDataBlockLinked(
            DataBlockLinked(child, block->GetName(), MakeLinkedName(entry.name, key), ""),
            MakeLinkedName(entry.name, key));
    }
  }
  void CreateInputs() override {
    for (const auto& [name, link] : Graph().inputLinks)
      if (!FindInput(name)) AddInput(Port(name, ""), name);
  }
  void CreateOutputs() override {
    for (const auto& [name, link] : Graph().outputLinks) {
      if (FindOutput(name)) continue;
      Module* child = children_.Find(link.child);
      Output* source = child ? child->FindOutput(link.port) : nullptr;
      AddOutputHierarchic(OutputHierarchic(source, name, ""), name);
    }
  }
  void ConnectChildren() override {
    for (const auto& [name, link] : Graph().inputLinks)
      if (Module* child = children_.Find(link.child))
        child->ConnectInput(link.port, FindInput(name));
    for (const auto& connection : Graph().connections) {
      Module* from = children_.Find(connection.sourceModule);
      Module* to = children_.Find(connection.destinationModule);
      if (from && to)
        to->ConnectInput(connection.destinationInput, from->FindOutput(connection.sourceOutput));
    }
  }
  // A switch of a non-uniform selector child (on the audio thread) only re-points links made at
  // Initialise; any other change of a child's parameters relinks everything, allocating.
  void ParametersChanged() override {
    if (!switched_.Follow(parameters_)) {
      ClearParameters();
      ClearDataBlocks();
      switched_.Clear();
      DeclareParameters();
    }
    if (parent_) parent_->ParametersChanged();
  }

  const Creators& GetCreators() const { return creators_; }

 private:
  // The slots of a slot array, linked to their models under the array's names, so that a slot's
  // switch only moves links here too.
  void LinkSlotsOf(Module& child, const std::string& childName) {
    auto* array = dynamic_cast<ModuleStructured*>(&child);
    if (!array || !dynamic_cast<SlotArrayLinks*>(&child)) return;
    for (const auto& slot : array->GetChildren()) {
      auto* selector = dynamic_cast<ModuleSelectorBase*>(slot.object.get());
      if (selector && selector->ParametersFollowModel())
        switched_.Add(*selector, MakeLinkedName(childName, slot.name), parameters_);
    }
  }
  void LinkParametersOf(Module& child, const std::string& childName) {
    for (const auto& [key, parameter] : child.GetParameters())
      if (!parameters_.Find(MakeLinkedName(childName, key)))
        AddLinked(ParameterLinked(&child, parameter->GetName(), MakeLinkedName(childName, key), ""),
                  MakeLinkedName(childName, key));
  }
  const ProcessGraphRecord& Graph() const {
    static const ProcessGraphRecord empty;
    return host_ ? host_->GetProcessGraph() : empty;
  }

  Creators creators_;
  HostEnvironment* host_ = nullptr;
  SwitchedParameterLinks switched_;
};

}  // namespace AudioEngine
