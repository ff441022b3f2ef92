#pragma once
// The records' objects: members in insertion order, as nlohmann's ordered_map keeps them, but each member's
// name is a handle to one shared copy of that name. A vault repeats the same dozen names in every entry, and
// a name of its own per member was a quarter of the vault's memory.

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zunvela {

namespace detalle {
struct NodoClave {
    NodoClave(std::size_t cuenta_inicial, std::string_view nombre)
        : cuenta(cuenta_inicial)
        , texto(nombre) {}
    std::atomic<std::size_t> cuenta;
    const std::string texto;
};
} // namespace detalle

// A member name, shared by every member of every record with the same name, and freed with the last of them.
// Any thread may make, copy and drop them. Two of them are equal exactly when they are the same name.
class Clave {
public:
    explicit Clave(std::string_view texto);
    Clave(const Clave& otra) noexcept
        : nodo_(otra.nodo_) {
        if (nodo_)
            nodo_->cuenta.fetch_add(1, std::memory_order_relaxed);
    }
    Clave(Clave&& otra) noexcept
        : nodo_(std::exchange(otra.nodo_, nullptr)) {}
    Clave& operator=(Clave otra) noexcept {
        std::swap(nodo_, otra.nodo_);
        return *this;
    }
    ~Clave() {
        if (nodo_)
            _soltar(nodo_);
    }

    const std::string& texto() const noexcept { return nodo_->texto; }
    operator const std::string&() const noexcept { return nodo_->texto; }

    friend bool operator==(const Clave& a, const Clave& b) noexcept { return a.nodo_ == b.nodo_; }
    friend bool operator==(const Clave& a, std::string_view b) noexcept { return a.texto() == b; }
    friend std::strong_ordering operator<=>(const Clave& a, const Clave& b) noexcept {
        return a.texto() <=> b.texto();
    }
    friend std::strong_ordering operator<=>(const Clave& a, std::string_view b) noexcept {
        return std::string_view(a.texto()) <=> b;
    }

private:
    static void _soltar(detalle::NodoClave* nodo) noexcept;
    detalle::NodoClave* nodo_;
};

// For tests: how many distinct names are held, and dropping the ones this thread keeps at hand for reuse.
std::size_t claves_vivas();
void olvidar_claves_recientes() noexcept;

// nlohmann's ObjectType. `Key` is the library's string type; the members are stored with a Clave instead,
// and whatever allocator the library passes is rebound to them.
template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct MapaJson
    : std::vector<std::pair<const Clave, T>, typename std::allocator_traits<Allocator>::template rebind_alloc<
                                                 std::pair<const Clave, T>>> {
    static_assert(std::is_same_v<Key, std::string>, "member names are std::string");

    using key_type = Key;
    using mapped_type = T;
    using value_type = std::pair<const Clave, T>;
    using allocator_type = typename std::allocator_traits<Allocator>::template rebind_alloc<value_type>;
    using Container = std::vector<value_type, allocator_type>;
    using iterator = typename Container::iterator;
    using const_iterator = typename Container::const_iterator;
    using size_type = typename Container::size_type;
    using key_compare = std::equal_to<>;

    MapaJson() noexcept(noexcept(Container())) = default;
    explicit MapaJson(const allocator_type& asignador) noexcept
        : Container(asignador) {}
    template <class It, class = typename std::iterator_traits<It>::iterator_category>
    MapaJson(It primero, It ultimo, const allocator_type& asignador = allocator_type())
        : Container(asignador) {
        if constexpr (std::is_base_of_v<std::forward_iterator_tag,
                                        typename std::iterator_traits<It>::iterator_category>)
            this->reserve(static_cast<size_type>(std::distance(primero, ultimo)));
        for (; primero != ultimo; ++primero)
            Container::emplace_back(clave_de(primero->first), primero->second);
    }
    MapaJson(std::initializer_list<value_type> lista, const allocator_type& asignador = allocator_type())
        : Container(lista, asignador) {}

    // An existing name keeps its place and its value.
    template <class V> std::pair<iterator, bool> emplace(std::string_view clave, V&& valor) {
        const auto it = find(clave);
        if (it != this->end())
            return {it, false};
        Clave nueva(clave);
        Container::emplace_back(std::move(nueva), std::forward<V>(valor));
        return {std::prev(this->end()), true};
    }
    template <class V> std::pair<iterator, bool> emplace(const Clave& clave, V&& valor) {
        const auto it = find(clave);
        if (it != this->end())
            return {it, false};
        Container::emplace_back(clave, std::forward<V>(valor));
        return {std::prev(this->end()), true};
    }

    T& operator[](std::string_view clave) { return emplace(clave, T{}).first->second; }
    const T& operator[](std::string_view clave) const { return at(clave); }

    T& at(std::string_view clave) { return const_cast<T&>(std::as_const(*this).at(clave)); }
    const T& at(std::string_view clave) const {
        const auto it = find(clave);
        if (it == this->end())
            throw std::out_of_range("key not found");
        return it->second;
    }

    const_iterator find(std::string_view clave) const {
        return std::find_if(this->begin(), this->end(),
                            [clave](const value_type& m) { return m.first == clave; });
    }
    iterator find(std::string_view clave) {
        return this->begin() + (std::as_const(*this).find(clave) - this->cbegin());
    }
    iterator find(const Clave& clave) {
        return std::find_if(this->begin(), this->end(),
                            [&clave](const value_type& m) { return m.first == clave; });
    }
    size_type count(std::string_view clave) const { return find(clave) == this->end() ? 0 : 1; }
    bool contains(std::string_view clave) const { return find(clave) != this->end(); }

    size_type erase(std::string_view clave) {
        const auto it = find(clave);
        if (it == this->end())
            return 0;
        erase(it);
        return 1;
    }
    iterator erase(const_iterator pos) { return erase(pos, std::next(pos)); }
    iterator erase(const_iterator primero, const_iterator ultimo) {
        const auto desde = primero - this->cbegin();
        const auto n = ultimo - primero;
        // A member's name is const: the ones after the gap are rebuilt in place, one place earlier.
        for (auto it = this->begin() + desde; n > 0 && it + n != this->end(); ++it) {
            std::destroy_at(std::addressof(*it));
            std::construct_at(std::addressof(*it), std::move(*(it + n)));
        }
        for (auto i = n; i > 0; --i)
            Container::pop_back();
        return this->begin() + desde;
    }

    std::pair<iterator, bool> insert(value_type&& miembro) {
        return emplace(miembro.first, std::move(miembro.second));
    }
    std::pair<iterator, bool> insert(const value_type& miembro) {
        return emplace(miembro.first, miembro.second);
    }
    template <class It, class = std::enable_if_t<std::is_convertible_v<
                            typename std::iterator_traits<It>::iterator_category, std::input_iterator_tag>>>
    void insert(It primero, It ultimo) {
        for (; primero != ultimo; ++primero)
            emplace(clave_de(primero->first), primero->second);
    }

private:
    static const Clave& clave_de(const Clave& clave) { return clave; }
    static Clave clave_de(std::string_view texto) { return Clave(texto); }
};

} // namespace zunvela
