// The one way the page builds elements: text always goes in as text, never as markup.
export function el(tag, options = {}, children = []) {
  const node = document.createElement(tag);
  const { className, text, id, attrs, style, dataset, on, title, type, value, placeholder } = options;
  if (className) node.className = className;
  if (id) node.id = id;
  if (text !== undefined && text !== null) node.textContent = String(text);
  if (title !== undefined) node.title = title;
  if (type !== undefined) node.type = type;
  if (value !== undefined) node.value = value;
  if (placeholder !== undefined) node.placeholder = placeholder;
  if (style) Object.assign(node.style, style);
  if (dataset) Object.assign(node.dataset, dataset);
  if (attrs) for (const [name, attr] of Object.entries(attrs)) node.setAttribute(name, attr);
  if (on) for (const [event, handler] of Object.entries(on)) node.addEventListener(event, handler);
  for (const child of [].concat(children)) {
    if (child !== null && child !== undefined && child !== false) {
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
  }
  return node;
}
