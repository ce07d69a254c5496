-- The embedded demo database: a small shop, enough to try every feature.
PRAGMA foreign_keys = ON;

CREATE TABLE Customers (
  CustomerId INTEGER PRIMARY KEY,
  Name NVARCHAR(100) NOT NULL,
  City NVARCHAR(60),
  Email NVARCHAR(120),
  CreatedAt DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE Products (
  ProductId INTEGER PRIMARY KEY,
  Name NVARCHAR(100) NOT NULL,
  Price DECIMAL(10,2) NOT NULL DEFAULT 0,
  InStock BIT NOT NULL DEFAULT 1,
  Notes NTEXT
);

CREATE TABLE Orders (
  OrderId INTEGER PRIMARY KEY,
  CustomerId INT NOT NULL REFERENCES Customers(CustomerId),
  OrderDate DATE NOT NULL,
  Status NVARCHAR(20) NOT NULL DEFAULT 'open'
);

CREATE TABLE OrderLines (
  OrderId INT NOT NULL REFERENCES Orders(OrderId),
  LineNo INT NOT NULL,
  ProductId INT NOT NULL REFERENCES Products(ProductId),
  Quantity INT NOT NULL DEFAULT 1,
  UnitPrice DECIMAL(10,2) NOT NULL,
  PRIMARY KEY (OrderId, LineNo)
);

CREATE INDEX IX_Orders_CustomerId ON Orders(CustomerId);

CREATE VIEW OrderTotals AS
  SELECT o.OrderId, c.Name AS Customer, o.OrderDate,
         SUM(l.Quantity * l.UnitPrice) AS Total
  FROM Orders o
  JOIN Customers c ON c.CustomerId = o.CustomerId
  JOIN OrderLines l ON l.OrderId = o.OrderId
  GROUP BY o.OrderId, c.Name, o.OrderDate;

CREATE TRIGGER trg_Orders_Closed AFTER UPDATE OF Status ON Orders
WHEN NEW.Status = 'closed'
BEGIN
  UPDATE Products SET InStock = InStock WHERE 0;
END;

INSERT INTO Customers (CustomerId, Name, City, Email, CreatedAt) VALUES
  (1, 'Ada Lindqvist', 'Uppsala', 'ada@example.org', '2025-01-14 09:12:00'),
  (2, 'Bruno Keller', 'Basel', 'bruno@example.org', '2025-02-03 16:40:00'),
  (3, 'Chiara Neri', 'Torino', NULL, '2025-03-21 11:05:30'),
  (4, 'Dmitri Volkov', 'Tartu', 'dmitri@example.org', '2025-04-09 08:00:00'),
  (5, 'Élodie Martin', 'Lyon', 'elodie@example.org', '2025-05-30 13:45:10');

INSERT INTO Products (ProductId, Name, Price, InStock, Notes) VALUES
  (1, 'Oak desk', 349.00, 1, 'Solid oak, 160 x 80 cm'),
  (2, 'Desk lamp', 39.90, 1, NULL),
  (3, 'Office chair', 189.50, 0, 'Back in stock in spring'),
  (4, 'Notebook, A5', 4.20, 1, 'Dotted, 120 pages'),
  (5, 'Fountain pen', 24.00, 1, 'Fine nib');

INSERT INTO Orders (OrderId, CustomerId, OrderDate, Status) VALUES
  (1, 1, '2025-06-01', 'closed'),
  (2, 2, '2025-06-03', 'open'),
  (3, 1, '2025-06-10', 'open'),
  (4, 5, '2025-06-12', 'closed');

INSERT INTO OrderLines (OrderId, LineNo, ProductId, Quantity, UnitPrice) VALUES
  (1, 1, 1, 1, 349.00),
  (1, 2, 2, 2, 39.90),
  (2, 1, 4, 10, 4.20),
  (3, 1, 5, 1, 24.00),
  (3, 2, 4, 3, 4.20),
  (4, 1, 3, 1, 189.50);
