#include "engine/document/PresetText.h"

#include <tinyxml.h>

#include <istream>
#include <iterator>
#include <sstream>

namespace Vosk::Application::DocView {

std::string PrintDocument(Declaration declaration, const char* rootName,
                          const std::function<void(TiXmlElement&)>& fill) {
  TiXmlDocument document;
  if (declaration == Declaration::Encoding) {
    document.InsertEndChild(TiXmlDeclaration("1.0", "UTF-8", ""));
  } else {
    document.InsertEndChild(TiXmlDeclaration("1.0", "", "no"));
  }
  TiXmlElement* root = document.InsertEndChild(TiXmlElement(rootName))->ToElement();
  fill(*root);
  TiXmlPrinter printer;
  printer.SetStreamPrinting();
  document.Accept(&printer);
  return printer.Str();
}

bool ParseDocument(const std::string& text, const std::function<void(const TiXmlElement&)>& load) {
  TiXmlDocument document;
  document.Parse(text.c_str());
  if (document.Error()) return false;
  const TiXmlElement* root = document.RootElement();
  if (!root) return false;
  load(*root);
  return true;
}

std::string ReadAll(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace Vosk::Application::DocView
