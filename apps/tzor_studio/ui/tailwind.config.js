/** @type {import('tailwindcss').Config} */
export default {
  content: ["./index.html", "./presenter.html", "./coordinator.html", "./docs.html", "./src/**/*.{ts,tsx}"],
  darkMode: "class",
  theme: { extend: {} },
  plugins: [],
};
